// The screen connection of a Conn against a fake host that runs the real
// handshake: stopping it from another thread ends a blocked read.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "app/conn.h"
#include "base/linereader.h"
#include "fakehost.h"
#include "node/screen/streamclient.h"
#include "view/picture.h"

namespace {

using namespace std::chrono_literals;

// What the fake screen service does after the handshake.
struct Script {
    std::string header;                // the header line, line feed included
    std::vector<base::Bytes> packets;  // written in order after it
    bool closeAfter = false;           // else reads acknowledgements until the viewer goes
    std::size_t acksThenClose = 0;     // or until this many arrived, when not 0
};

struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::string request;
    std::size_t acks = 0;
    bool done = false;

    void Done() {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    // The host's side has finished on its own (the fixture's end would cut it).
    void WaitDone() {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
    }
};

void PlayScript(base::Conn& c, const Script& s, Seen& seen) {
    struct Finish {
        Seen& seen;
        ~Finish() { seen.Done(); }
    } finish{seen};
    base::LineReader in(c, 64 * 1024);
    auto req = in.ReadLine();
    if (!req) return;
    {
        std::lock_guard lock(seen.mu);
        seen.request = *req;
    }
    (void)base::WriteText(c, s.header);
    for (const auto& p : s.packets)
        if (!c.Write(p)) return;
    if (s.closeAfter) return;
    std::uint8_t b[64];
    for (;;) {
        auto n = in.Read(b);
        if (!n) return;
        std::lock_guard lock(seen.mu);
        seen.acks += *n;
        if (s.acksThenClose != 0 && seen.acks >= s.acksThenClose) return;
    }
}

TEST(StreamClient, StopStreamEndsABlockedRead) {
    apptest::FakeHost host;
    host.Listen(node::HostService::Cmd, [](base::Conn& c) {
        std::uint8_t b[1];
        while (c.Read(b)) {
        }
    });
    Seen seen;
    Script s{"{\"w\":4,\"h\":4}\n", {}, false};
    host.Listen(node::HostService::Screen, [&](base::Conn& c) { PlayScript(c, s, seen); });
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
