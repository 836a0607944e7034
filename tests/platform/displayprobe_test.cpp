// The one look at the X display, against private X servers, and the
// permission rows drawn from it.
#include "platform/displayprobe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "desk/permissions.h"
#include "support/silentx.h"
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
    enum Server { kXvfb, kXvfbTcp, kRefused, kUnset };
    struct Case {
        const char* name;
        Server server;
        std::vector<std::string> xvfbArgs;
        bool capture;  // reached, with DAMAGE and XFIXES
        bool input;    // reached, with XTEST
        std::vector<std::string> missing;
    } cases[] = {
        {"complete Xvfb", kXvfb, {}, true, true, {}},
        {"complete Xvfb over TCP", kXvfbTcp, {"-listen", "tcp"}, true, true, {}},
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
        if (c.server == kXvfb || c.server == kXvfbTcp) {
            server.emplace(c.xvfbArgs);
            ASSERT_TRUE(server->ok());
            display = (c.server == kXvfbTcp ? "127.0.0.1" : "") + server->name();
        } else if (c.server == kRefused) {
            display = unservedDisplay();
        }
        DisplayEnv env(display);
        const node::DisplayLook look = platform::ProbeDisplay({.Limit = 30s});
        const bool reached = look.Unreached.empty();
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

}  // namespace
