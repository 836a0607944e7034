// A 256 MiB file copied on one computer and pasted on the other through the
// clipboard: `zelmoran -serve` on display A (network namespace A), a viewer
// session of this program on display B (namespace B), xclip copying and
// pasting a file list. Each direction is timed from the paste request to the
// returned URL list (the whole transfer happens inside it); the anchor is scp
// of the same file over a private sshd with an AES-GCM cipher, same run.
// Ratios are our time over scp's (at most 1: as fast or faster).
//
//   clipfiles_bench [--quick]     --quick: 32 MiB
#include <signal.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/remote/remote.h"
#include "base/log.h"
#include "clip/qtboard.h"
#include "node/hostenv.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/viewersession.h"
#include "support/xclip.h"
#include "support/xvfb.h"
#include "tools.h"
#include "viewerqt.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::NetnsPair;
using testing_support::XclipGet;
using testing_support::XclipOffer;

namespace {

// Fills the file from an xorshift64 stream with a fixed, non-zero seed (zero would stay zero for
// ever). The state carries over from one 1 MiB block to the next, so a block is not a repeat of
// the one before, while every run gets the same bytes.
void makeFile(const std::string& path, std::int64_t size) {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::vector<char> block(1 << 20);
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            std::copy_n(reinterpret_cast<const char*>(&s), 8, block.data() + i);
        }
        // The last write is cut to what is left: for 2.5 MiB the blocks write 1, 1 and 0.5 MiB,
        // then left turns negative and the loop ends.
        out.write(block.data(), std::min<std::int64_t>(left, block.size()));
    }
}

// The first file: URL's path of a text/uri-list.
std::string firstPath(const std::optional<std::string>& list) {
    if (!list || !list->starts_with("file://")) return {};
    const auto end = list->find_first_of("\r\n");
    return list->substr(7, end == std::string::npos ? std::string::npos : end - 7);
}

// The limit is checked only between calls: a pred that blocks can overrun it. The 100 ms steps
// stay out of the figures, since callers wait here before they start timing.
bool until(const std::function<bool()>& pred, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

double secondsOf(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Both shifts fit in an int: 256 << 20 is 268435456.
    const std::int64_t size = argc > 1 && std::string(argv[1]) == "--quick" ? 32 << 20 : 256 << 20;
    base::SetLogSink([](std::string_view) {});
    NetnsPair ns;
    if (!ns.Ok()) {
        std::fprintf(stderr, "no network namespaces: %s\n", ns.Error().c_str());
        return 1;
    }
    testing_support::TempDir work;
    const std::string src = work / "big";
    makeFile(src, size);
    fs::create_directory(work / "hosttmp");
    fs::create_directory(work / "viewertmp");
    fs::create_directory(work / "home");
    fs::create_directory(work / "viewerhome");
    fs::create_directory(work / "ssh");
    fs::create_directory(work / "scpdst");

    testing_support::Xvfb displayA({}, "640x480x24");
    testing_support::Xvfb displayB({}, "640x480x24");
    if (!displayA.ok() || !displayB.ok()) return 1;
    {
        // The identity is written under the same home the host gets below, and this environment is
        // gone before the host starts.
        node::HostEnv env;
        env.Shared()->UseSettings(work / "home/.config/Zelmoran/zelmoran.json");
        if (!env.EnsureIdentity()) return 1;
    }
    const pid_t host =
        ns.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                 {"HOME=" + work / "home", "XDG_CONFIG_HOME=" + work / "home/.config",
                  "XDG_STATE_HOME=" + work / "home/.state", "DISPLAY=" + displayA.name(),
                  "QT_QPA_PLATFORM=xcb", "TMPDIR=" + work / "hosttmp"});
    if (host <= 0) return 1;
    ::setenv("TMPDIR", (work / "viewertmp").c_str(), 1);
    // Pastes on B fetch on the Qt thread: the whole viewer lives in B.
    if (!ns.EnterThread(NetnsPair::B)) return 1;
    // Built after the thread has entered B, and on the thread that later runs the event loop.
    clipbench::ViewerQt viewer(displayB.name(), work / "viewerhome/settings.json",
                               "clipfiles_bench");
    if (!viewer.Ok()) return 1;
    QGuiApplication& qapp = viewer.Qt();
    // A reference, so that the reset after the loop empties the viewer's own pointer and not a
    // copy.
    std::shared_ptr<clip::QtBoard>& board = viewer.Board();
    node::HostEnv& viewerEnv = viewer.Env();

    // -1 remains when no session opened and nothing was timed.
    double toViewer = -1, toHost = -1;
    bool ok = true;
    // The xclip calls block, while a paste on B needs the Qt loop running; hence the steps run
    // here and the main thread stays in exec().
    std::thread body([&] {
        auto v = testing_support::OpenViewerSession({.Peers = work / "viewerhome/peers.json",
                                                     .Board = board,
                                                     .Env = viewerEnv.Shared().get()});
        if (!v.Session) {
            std::fprintf(stderr, "no session: %s\n", v.Error.c_str());
            ok = false;
            // Without this quit exec() would never return. Being queued, it also works if the loop
            // has not started yet.
            QMetaObject::invokeMethod(&qapp, &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        }
        auto s = v.Session;
        auto ui = std::make_shared<testing_support::StatusOnlyUI>();
        s->resized(640, 480);
        s->Start(ui);

        const std::string list = "file://" + src + "\r\n";
        {
            // Copied on A: wait for the promise on B, then paste there.
            XclipOffer onA(displayA.name(), "text/uri-list", list);
            // After an earlier failure && skips the wait, yet the paste below is still timed.
            ok = ok && onA.ok() && until([&] {
                     auto t = XclipGet(displayB.name(), "TARGETS");
                     return t && t->find("com.brasken.zelmoran.promise") != std::string::npos;
                 });
            std::string got;
            toViewer =
                secondsOf([&] { got = firstPath(XclipGet(displayB.name(), "text/uri-list")); });
            // The empty check comes first because file_size throws on a missing path, and an
            // exception leaving this thread would end the program.
            ok = ok && !got.empty() && fs::file_size(got) == static_cast<std::uintmax_t>(size);
        }
        {
            // The same path serves for both directions, as the two sides differ in network and
            // display but share the file system. The first offer's object is already destroyed.
            XclipOffer onB(displayB.name(), "text/uri-list", list);
            ok = ok && onB.ok() && until([&] {
                     auto t = XclipGet(displayA.name(), "TARGETS");
                     return t && t->find("com.brasken.zelmoran.promise") != std::string::npos;
                 });
            std::string got;
            toHost =
                secondsOf([&] { got = firstPath(XclipGet(displayA.name(), "text/uri-list")); });
            ok = ok && !got.empty() && fs::file_size(got) == static_cast<std::uintmax_t>(size);
        }
        s->close();
        s.reset();
        QMetaObject::invokeMethod(&qapp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    qapp.exec();
    // Only after the join may ok and the two times be read here, since body writes them without a
    // lock.
    body.join();
    board.reset();

    // Started only now, so that sshd does not run beside the clipboard transfers.
    filesbench::Sshd sshd(work / "ssh");
    if (!sshd.Ok()) {
        std::fprintf(stderr, "no sshd: install openssh-server\n");
        return 1;
    }
    // Scp stands before ok in the &&: the other way round an earlier failure would skip the copy
    // and time nothing.
    const double scp =
        secondsOf([&] { ok = sshd.Scp(src, "127.0.0.1:" + work / "scpdst/", false) && ok; });
    std::printf("to viewer %.3f s, to host %.3f s, scp %.3f s (%lld bytes)%s\n", toViewer, toHost,
                scp, static_cast<long long>(size), ok ? "" : " — a copy failed");
    // Below 1 the clipboard was faster: 0.9 s against scp's 1.2 s prints 0.75.
    std::printf(
        "summary: to_viewer_s=%.3f to_host_s=%.3f scp_s=%.3f to_viewer_vs_scp=%.2f "
        "to_host_vs_scp=%.2f\n",
        toViewer, toHost, scp, toViewer / scp, toHost / scp);
    ::kill(host, SIGTERM);
    // A failed copy still prints its figures; the exit status tells that they do not count.
    return ok ? 0 : 1;
}
