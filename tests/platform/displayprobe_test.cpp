// The one look at the X display, against private X servers, and the
// permission rows drawn from it.
#include "platform/displayprobe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/permissions.h"
#include "support/openfds.h"
#include "support/silentx.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DisplayEnv;
using testing_support::Xvfb;

std::vector<std::string> kinds(const std::vector<desk::Permission>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.Kind);
    return out;
}

// A display number that no server serves.
std::string unservedDisplay() {
    for (int n = 5000;; ++n) {
        if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
            return ":" + std::to_string(n);
    }
}

// Each display the test starts lacks what its case names.
TEST(DisplayProbe, MissingFollowsTheDisplay) {
    // The TCP servers listen inside the test's own network namespace.
    testing_support::LoopbackNet net;
    ASSERT_TRUE(net.ok()) << "no network namespace of the test's own";
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "cookie", std::string(16, 'k')));
    enum Server { kXvfb, kXvfbTcp, kXvfbTcpOnly, kRefused, kUnset };
    struct Case {
        const char* name;
        Server server;
        std::vector<std::string> xvfbArgs;
        bool capture;  // reached, with DAMAGE and XFIXES
        bool input;    // reached, with XTEST
        std::vector<std::string> missing;
        // XAUTHORITY; unset: HOME's .Xauthority, of a HOME without one.
        std::optional<std::string> xauthority = std::nullopt;
        // What the look says when it did not reach the display.
        std::string unreached = "";
    } cases[] = {
        {"complete Xvfb", kXvfb, {}, true, true, {}},
        {"complete Xvfb over TCP", kXvfbTcp, {}, true, true, {}},
        // A bare ":N" whose server listens on TCP alone opens as Xlib opens it.
        {"complete Xvfb on TCP alone", kXvfbTcpOnly, {}, true, true, {}},
        {"cookie from XAUTHORITY",
         kXvfb,
         {"-auth", dir / "cookie"},
         true,
         true,
         {},
         dir / "cookie"},
        {"cookie wanted, none held",
         kXvfb,
         {"-auth", dir / "cookie"},
         false,
         false,
         {"screen", "input"},
         std::nullopt,
         "не пускает: Authorization required"},
        {"no DAMAGE", kXvfb, {"-extension", "DAMAGE"}, false, true, {"screen"}},
        {"no XFIXES", kXvfb, {"-extension", "XFIXES"}, false, true, {"screen"}},
        {"no XTEST", kXvfb, {"-extension", "XTEST"}, true, false, {"input"}},
        {"connection refused", kRefused, {}, false, false, {"screen", "input"}},
        {"no DISPLAY", kUnset, {}, false, false, {"screen", "input"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Xvfb> server;
        std::optional<std::string> display;
        if (c.server == kXvfb) {
            server.emplace(c.xvfbArgs);
        } else if (c.server == kXvfbTcp || c.server == kXvfbTcpOnly) {
            testing_support::StartTcpOnly(server);
        } else if (c.server == kRefused) {
            display = unservedDisplay();
        }
        if (server) {
            ASSERT_TRUE(server->ok());
            display = (c.server == kXvfbTcp ? "127.0.0.1" : "") + server->name();
        }
        DisplayEnv env(display);
        testing_support::EnvVar xauthority("XAUTHORITY", c.xauthority);
        testing_support::EnvVar home("HOME", dir.path());
        const node::DisplayLook look = platform::ProbeDisplay({.Limit = 30s});
        const bool reached = look.Unreached.empty();
        EXPECT_NE(look.Unreached.find(c.unreached), std::string::npos) << look.Unreached;
        EXPECT_FALSE(look.Late);
        EXPECT_EQ(reached && look.Damage && look.XFixes, c.capture);
        EXPECT_EQ(reached && look.XTest, c.input);
        EXPECT_EQ(kinds(desk::tcc{}.Missing(look.Access())), c.missing);
    }
}

// The threads of this process.
std::ptrdiff_t threadCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
}

// A display that accepts the connection and never answers leaves the look
// late, nothing is listed as missing on a guess, and no thread is left
// behind waiting for it.
TEST(DisplayProbe, SilentDisplayIsUndecided) {
    struct Case {
        const char* name;
        testing_support::SilentDisplay (*listen)();
    } cases[] = {
        {"over TCP", testing_support::SilentTcpDisplay},
        {"on the local socket", testing_support::SilentLocalDisplay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::SilentDisplay server = c.listen();
        ASSERT_FALSE(server.name.empty()) << "no free display to listen on";
        DisplayEnv env(server.name);
        const std::ptrdiff_t threads = threadCount();
        const node::DisplayLook look = platform::ProbeDisplay({.Limit = 300ms});
        EXPECT_EQ(threadCount(), threads);
        EXPECT_TRUE(look.Late);
        EXPECT_FALSE(look.Unreached.empty());
        EXPECT_FALSE(look.XTest);
        EXPECT_TRUE(desk::tcc{}.Missing(look.Access()).empty());
    }
}

// A server that closes the first connection unanswered (as SSH's forwarding
// does to a client without the cookie) and then never answers: each look is
// decided within its limit, the first as a display that does not open, the
// next as a late one, and neither leaves a thread or a descriptor behind.
TEST(DisplayProbe, ADropThenSilenceIsDecidedInTime) {
    const testing_support::SilentDisplay warmUp = testing_support::SilentLocalDisplay();
    const testing_support::SilentDisplay server = testing_support::SilentLocalDisplay();
    ASSERT_FALSE(warmUp.name.empty() || server.name.empty()) << "no free display to listen on";
    // This thread's wake-up descriptor for socket waits is made at its first
    // wait, and kept: made here, before the count.
    {
        DisplayEnv env(warmUp.name);
        EXPECT_TRUE(platform::ProbeDisplay({.Limit = 50ms}).Late);
    }
    std::jthread dropper([fd = server.listener.get()] {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 60'000) == 1) base::Fd(::accept(fd, nullptr, nullptr));
    });
    DisplayEnv env(server.name);
    const std::ptrdiff_t threads = threadCount();
    const std::ptrdiff_t fds = testing_support::OpenFds();
    const node::DisplayLook dropped = platform::ProbeDisplay({.Limit = 30s});
    EXPECT_FALSE(dropped.Late);
    EXPECT_NE(dropped.Unreached.find("не открывается"), std::string::npos) << dropped.Unreached;
    EXPECT_EQ(kinds(desk::tcc{}.Missing(dropped.Access())),
              (std::vector<std::string>{"screen", "input"}));
    dropper.join();
    const node::DisplayLook silent = platform::ProbeDisplay({.Limit = 300ms});
    EXPECT_TRUE(silent.Late);
    EXPECT_TRUE(desk::tcc{}.Missing(silent.Access()).empty());
    EXPECT_EQ(threadCount(), threads - 1);  // the dropper's ended
    EXPECT_EQ(testing_support::OpenFds(), fds);
}

}  // namespace
