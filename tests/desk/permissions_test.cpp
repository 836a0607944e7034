#include "desk/permissions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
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

TEST(Permissions, AllRowsInOrderWithBuiltInTexts) {
    const auto all = desk::tcc{}.All();
    EXPECT_EQ(kinds(all), (std::vector<std::string>{"screen", "input", "network"}));
    for (const auto& r : all) {
        EXPECT_FALSE(r.Title.empty()) << r.Kind;
        EXPECT_FALSE(r.Fix.empty()) << r.Kind;
    }
    EXPECT_NE(all[0].Fix.find("DAMAGE"), std::string::npos);
    EXPECT_NE(all[0].Fix.find("XFIXES"), std::string::npos);
    EXPECT_NE(all[1].Fix.find("XTEST"), std::string::npos);
    EXPECT_NE(all[2].Fix.find("UDP 8888"), std::string::npos);
}

// A display number that no server serves.
std::string unservedDisplay() {
    for (int n = 5000;; ++n) {
        if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
            return ":" + std::to_string(n);
    }
}

// Each display the test starts lacks what its case names.
TEST(Permissions, MissingFollowsTheDisplay) {
    enum Server { kXvfb, kRefused, kUnset };
    struct Case {
        const char* name;
        Server server;
        std::vector<std::string> xvfbArgs;
        int screen;
        bool input;
        std::vector<std::string> missing;
    } cases[] = {
        {"complete Xvfb", kXvfb, {}, 1, true, {}},
        {"no DAMAGE", kXvfb, {"-extension", "DAMAGE"}, 0, true, {"screen"}},
        {"no XFIXES", kXvfb, {"-extension", "XFIXES"}, 0, true, {"screen"}},
        {"no XTEST", kXvfb, {"-extension", "XTEST"}, 1, false, {"input"}},
        {"connection refused", kRefused, {}, 0, false, {"screen", "input"}},
        {"no DISPLAY", kUnset, {}, 0, false, {"screen", "input"}},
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
        const desk::DisplayVerdict v = desk::ProbeDisplay(30s);
        EXPECT_EQ(v.Screen, c.screen);
        EXPECT_EQ(v.Input, c.input);
        EXPECT_EQ(kinds(desk::tcc{}.Missing()), c.missing);
    }
}

// A display that accepts the connection and never answers leaves the verdict
// undecided, and nothing is listed as missing on a guess.
TEST(Permissions, SilentDisplayIsUndecided) {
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
    const desk::DisplayVerdict v = desk::ProbeDisplay(300ms);
    EXPECT_EQ(v.Screen, -1);
    EXPECT_FALSE(v.Input);
    EXPECT_TRUE(desk::tcc{.ProbeLimit = 300ms}.Missing().empty());
}

TEST(Permissions, RequestHasNothingToOpen) {
    const desk::tcc t;
    for (const auto& row : t.All())
        EXPECT_TRUE(t.Request(row)) << row.Kind;
    auto other = t.Request({"camera", "Камера", ""});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(), "неизвестное разрешение \"camera\"");
}

}  // namespace
