// The screen connection of a Conn against a fake host that runs the real
// handshake: stopping it from another thread ends a blocked read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/conn.h"
#include "base/linereader.h"
#include "fakehost.h"
#include "node/screen/streamclient.h"
#include "view/picture.h"

namespace {

using namespace std::chrono_literals;

TEST(StreamClient, StopStreamEndsABlockedRead) {
    apptest::FakeHost host;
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
    app::DialOptions o;
    o.Ports = host.Ports();
    auto d = app::DialEntry(apptest::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    view::Screen screen;
    node::Link link;
    std::atomic<bool> gotHeader = false;
    base::Status result;
    std::thread t([&] {
        result = d.C->Stream(link, screen, [&](const node::StreamHdr&) { gotHeader = true; },
                             {100, 80, 25, 70, 0});
    });
    while (!gotHeader)
        std::this_thread::sleep_for(1ms);
    d.C->StopStream();
    t.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(base::Is(result.error(), base::kClosed)) << result.error().Message();
    d.C->StopStream();  // nothing open any more
    d.C->Close();
}

}  // namespace
