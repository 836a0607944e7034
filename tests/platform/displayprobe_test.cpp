// The one look at the X display, against private X servers, and the
// permission rows drawn from it.
#include "platform/displayprobe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "desk/permissions.h"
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
    enum Server { kXvfb, kRefused, kUnset };
    struct Case {
        const char* name;
        Server server;
        std::vector<std::string> xvfbArgs;
        bool capture;  // reached, with DAMAGE and XFIXES
        bool input;    // reached, with XTEST
        std::vector<std::string> missing;
    } cases[] = {
        {"complete Xvfb", kXvfb, {}, true, true, {}},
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
            ASSERT_TRUE(server->ok());
            display = server->name();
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

// A display that accepts the connection and never answers leaves the look
// late, and nothing is listed as missing on a guess.
TEST(DisplayProbe, SilentDisplayIsUndecided) {
    base::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.get() >= 0);
    int number = -1;
    for (int n = 40; n < 100 && number < 0; ++n) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(6000 + n));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) number = n;
    }
    ASSERT_GE(number, 0) << "no free X port on loopback";
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    DisplayEnv env("127.0.0.1:" + std::to_string(number));
    const node::DisplayLook look = platform::ProbeDisplay({.Limit = 300ms});
    EXPECT_TRUE(look.Late);
    EXPECT_FALSE(look.XTest);
    EXPECT_TRUE(desk::tcc{}.Missing(look.Access()).empty());
}

}  // namespace
