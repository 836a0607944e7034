// A window application without windows, for the signal watcher's tests: the
// main window bridge runs on a fake native side whose event loop is a
// QueueLoop. "shown" or "hidden" picks the mode. Told to quit, it prints
// "quitting" and finishes only once its standard input has closed, so a test
// can send more signals in between.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/mainwindow/mainbridge.h"
#include "support/queueloop.h"

namespace {

struct ProbeNative final : app::NativeMain {
    testing_support::QueueLoop loop;

    void uiMainRun(const std::string&, bool) override {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        loop.Run();
    }
    void uiMainWords(const std::map<std::string, std::string>&) override {}
    void uiMainRetitle() override {}
    void uiMainRows(app::uiRows) override {}
    void uiMainStatus(std::string) override {}
    void uiMainMine(std::string) override {}
    void uiMainWarn(std::string) override {}
    void uiMainMenu(const std::vector<app::menuItem>&) override {}
    void uiMainQuit() override {
        loop.Post([this] {
            std::fputs("quitting\n", stdout);
            std::fflush(stdout);
            char buf[64];
            while (::read(0, buf, sizeof buf) > 0) {
            }
            loop.Stop();
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool hidden = argc > 1 && std::string(argv[1]) == "hidden";
    ProbeNative native;
    app::MainBridge bridge;
    app::mainOpts opts;
    opts.Hidden = hidden;
    app::ModelDeps deps;
    deps.Book = std::make_shared<node::Book>("");
    deps.Discover = [](std::chrono::nanoseconds) { return std::vector<proto::Discovered>{}; };
    const auto r = bridge.runMainWindow(native, opts, deps, {});
    std::fputs("ended\n", stdout);
    return r ? 0 : 1;
}
