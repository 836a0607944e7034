#include "host/reopeninput.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Xvfb;

// Xlib's own handlers would end the process when the server goes away. The
// input instead does nothing while the server is away and works again on a
// new connection once a server is back on the same display.
TEST(ReopeningInput, OutlivesItsServerAndReconnects) {
    std::optional<Xvfb> server;
    testing_support::StartAboveOthers(server);
    ASSERT_TRUE(server->ok());
    const std::string name = server->name();
    auto opened = host::ReopeningInput::Open(
        {.Open = [name] { return host::X11Input::Open({.DisplayName = name}); },
         .ReopenEvery = 0ms});
    ASSERT_TRUE(opened) << opened.error().Message();
    host::ReopeningInput& in = **opened;
    in.MoveTo(0, 0.25, 0.5);
    ASSERT_EQ(in.CursorPos(), (node::Point{480, 540}));
    in.Press(node::Button::Left);

    server.reset();  // killed and reaped
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        in.MoveBy(1, 1);
        gone = !in.Delivered();
    }
    ASSERT_TRUE(gone);
    EXPECT_EQ(in.CursorPos(), (node::Point{}));
    // Names keep their meaning while nothing can be posted.
    EXPECT_TRUE(in.KeyTap("a"));
    EXPECT_FALSE(in.KeyTap("nosuchkey"));
    in.Type("text");
    in.Release(node::Button::Left);

    // A server of another test may take the number meanwhile.
    Xvfb again({name});
    if (!again.ok()) GTEST_SKIP() << "display " << name << " was taken before the restart";
    ASSERT_EQ(again.name(), name);
    node::Point pos;
    for (int i = 0; i < 200 && pos != node::Point{1440, 270}; ++i) {
        in.MoveTo(0, 0.75, 0.25);
        pos = in.CursorPos();
        if (pos != node::Point{1440, 270}) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(pos, (node::Point{1440, 270}));
    EXPECT_TRUE(in.Delivered());
}

}  // namespace
