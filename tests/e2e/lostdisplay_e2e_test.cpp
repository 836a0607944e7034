// The login service (-serve) when its X server goes away, under a supervisor
// that restarts it the way its login unit does (after a failure, up to a
// start limit; a success ends it): an X server started again under the same
// display number gets the service back in the same process, freshly started;
// a server gone for good ends it with 0, and the supervisor lets it be. The
// X servers run on a fixed number in the machine's network namespace; the
// service in a network namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/displayreturn.h"
#include "app/zmproc.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Starts a process again when it ended with a failure (an exit status other
// than 0, or a signal other than a terminate or interrupt), at most limit
// starts in all, as systemd's Restart=on-failure with its start limit does.
class Supervisor {
  public:
    using Start = std::function<std::unique_ptr<apptest::ZmProc>()>;
    Supervisor(Start start, int limit) : start_(std::move(start)), limit_(limit) {
        thread_ = std::thread([this] { run(); });
    }
    ~Supervisor() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            if (pid_ > 0 && !done_) ::kill(pid_, SIGTERM);
        }
        thread_.join();
    }
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    pid_t pid() {
        std::lock_guard lock(mu_);
        return pid_;
    }
    int starts() {
        std::lock_guard lock(mu_);
        return starts_;
    }
    // The last run's end, once the supervisor has given up starting it.
    std::optional<apptest::Ran> ended() {
        std::lock_guard lock(mu_);
        if (!done_) return std::nullopt;
        return last_;
    }

  private:
    void run() {
        for (;;) {
            std::unique_ptr<apptest::ZmProc> p;
            {
                std::lock_guard lock(mu_);
                if (stopping_) {
                    done_ = true;
                    return;
                }
                p = start_();
                pid_ = p->pid();
                ++starts_;
            }
            apptest::Ran r = p->Wait();
            std::lock_guard lock(mu_);
            last_ = r;
            const bool clean = r.Code == 0 || r.Signal == SIGTERM || r.Signal == SIGINT;
            if (clean || starts_ >= limit_ || stopping_) {
                done_ = true;
                return;
            }
        }
    }

    Start start_;
    const int limit_;
    std::mutex mu_;
    pid_t pid_ = -1;
    int starts_ = 0;
    bool stopping_ = false, done_ = false;
    apptest::Ran last_;
    std::thread thread_;
};

class LostDisplayE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        testing_support::StartAboveOthers(server);
        ASSERT_TRUE(server && server->ok());
        display = server->name();
        fs::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
    }

    // The login service in a new network namespace with loopback up, its
    // output appended to the test's log.
    std::unique_ptr<apptest::ZmProc> startService() {
        const apptest::EnvSet env = {{"DISPLAY", display},
                                     {"HOME", home.path()},
                                     {"XDG_CONFIG_HOME", home / ".config"},
                                     {"XDG_STATE_HOME", home / ".local/state"},
                                     {"XDG_RUNTIME_DIR", home / "run"},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        return std::make_unique<apptest::ZmProc>(
            "/usr/bin/unshare",
            std::vector<std::string>{"-n", "sh", "-c",
                                     "ip link set lo up && exec \"$0\" -serve >>\"$1\" 2>&1",
                                     ZELMORAN, logPath()},
            env);
    }

    std::string logPath() { return home / "service.log"; }
    std::string log() { return testing_support::ReadFile(logPath()); }
    std::size_t count(const std::string& text) {
        const std::string l = log();
        std::size_t n = 0;
        for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
            ++n;
        return n;
    }

    // Whether the command port answers inside the namespace of process pid.
    static bool hostAnswers(pid_t pid) {
        const std::string out = testing_support::ShellOutput(
            "nsenter -t " + std::to_string(pid) +
            " -n bash -c 'exec 3<>/dev/tcp/127.0.0.1/8889 && echo open' 2>/dev/null");
        return out.find("open") != std::string::npos;
    }

    std::optional<testing_support::Xvfb> server;
    std::string display;
    testing_support::TempDir home;
};

// Each start of the service logs where its log file is, once.
const std::string kStarted = "Журнал: ";

TEST_F(LostDisplayE2E, AServerBackUnderTheSameNameGetsTheServiceBack) {
    Supervisor sv([this] { return startService(); }, 5);
    ASSERT_TRUE(waitFor([&] { return hostAnswers(sv.pid()); })) << log();
    ASSERT_EQ(count(kStarted), 1u) << log();
    const pid_t first = sv.pid();

    server.reset();
    ASSERT_TRUE(waitFor([&] { return count("пропал") > 0; })) << log();
    EXPECT_NE(log().find("Дисплей X \"" + display + "\" пропал"), std::string::npos) << log();
    server.emplace(std::vector<std::string>{display});
    ASSERT_TRUE(server->ok());

    // A fresh start in the same process: the supervisor saw no end.
    ASSERT_TRUE(waitFor([&] { return count(kStarted) == 2; }, 60s)) << log();
    EXPECT_NE(log().find("Дисплей X \"" + display + "\" снова отвечает"), std::string::npos)
        << log();
    EXPECT_TRUE(waitFor([&] { return hostAnswers(sv.pid()); })) << log();
    EXPECT_EQ(sv.pid(), first);
    EXPECT_EQ(sv.starts(), 1);
    EXPECT_FALSE(sv.ended()) << log();
    EXPECT_EQ(count("Sanitizer") + count("runtime error"), 0u) << log();
}

TEST_F(LostDisplayE2E, AServerGoneForGoodEndsTheServiceWithSuccess) {
    Supervisor sv([this] { return startService(); }, 5);
    ASSERT_TRUE(waitFor([&] { return hostAnswers(sv.pid()); })) << log();

    server.reset();
    ASSERT_TRUE(
        waitFor([&] { return sv.ended().has_value(); },
                std::chrono::duration_cast<std::chrono::seconds>(app::kDisplayReturnWait) + 20s))
        << log();
    const apptest::Ran r = *sv.ended();
    EXPECT_EQ(r.Signal, 0) << log();
    EXPECT_EQ(r.Code, 0) << log();
    EXPECT_EQ(sv.starts(), 1) << log();
    EXPECT_EQ(count(kStarted), 1u) << log();
    EXPECT_NE(log().find("Дисплей X \"" + display + "\" не вернулся"), std::string::npos) << log();
    // The serving threads ran on through the wait without the display.
    EXPECT_EQ(count("Sanitizer") + count("runtime error"), 0u) << log();
}

}  // namespace
