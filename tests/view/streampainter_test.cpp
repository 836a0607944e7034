// The stream painter on a session's screen stream, against a fake host that
// runs the real handshake: stopping the stream's link from another thread
// ends a blocked read, and a child link stops with its parent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/linereader.h"
#include "node/dial/hostconn.h"
#include "node/screen/streamclient.h"
#include "support/fakehost.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace {

using namespace std::chrono_literals;

TEST(PaintStream, StoppingTheLinkEndsABlockedRead) {
    testing_support::FakeHost host;
    host.Listen(node::HostService::Cmd, [](base::Conn& c) {
        std::uint8_t b[1];
        while (c.Read(b)) {
        }
    });
    // The screen service answers the request with a header, then sends
    // nothing: the viewer's read blocks until it is stopped.
    host.Listen(node::HostService::Screen, [](base::Conn& c) {
        base::LineReader in(c, 64 * 1024);
        if (!in.ReadLine()) return;
        (void)base::WriteText(c, "{\"w\":4,\"h\":4}\n");
        std::uint8_t b[64];
        while (in.Read(b)) {
        }
    });
    node::DialOptions o;
    o.Ports = host.Ports();
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    for (const bool parent : {false, true}) {
        SCOPED_TRACE(parent ? "the window's link stopped" : "the stream's link stopped");
        view::Screen screen;
        node::Link window;
        const auto link = window.Child();
        std::atomic<bool> gotHeader = false;
        base::Status result;
        std::thread t([&] {
            result = view::PaintStream(*d.C, *link, screen,
                                       [&](const node::StreamHdr&) { gotHeader = true; },
                                       {100, 80, 25, 70, 0});
        });
        while (!gotHeader)
            std::this_thread::sleep_for(1ms);
        if (parent) {
            window.Stop();
        } else {
            link->Stop();
        }
        t.join();
        ASSERT_FALSE(result);
        EXPECT_TRUE(base::Is(result.error(), base::kClosed)) << result.error().Message();
        EXPECT_TRUE(link->Stopped());
        EXPECT_EQ(window.Stopped(), parent);
    }
    d.C->Close();
}

}  // namespace
