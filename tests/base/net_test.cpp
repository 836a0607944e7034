#include <gtest/gtest.h>

#include <thread>

#include "base/done.h"
#include "base/net.h"

namespace {

using namespace std::chrono_literals;

struct Pair {
    std::unique_ptr<base::TcpConn> client, server;
};

Pair Connect() {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    EXPECT_TRUE(ln);
    auto client = base::Dial("tcp4", (*ln)->Addr(), 2s);
    EXPECT_TRUE(client);
    auto server = (*ln)->Accept();
    EXPECT_TRUE(server);
    return {std::move(*client), std::move(*server)};
}

TEST(Net, ReadWriteEofAndDeadline) {
    auto p = Connect();
    const std::string msg = "hello";
    ASSERT_TRUE(base::WriteText(*p.client, msg));
    std::uint8_t buf[5];
    ASSERT_TRUE(base::ReadFull(*p.server, buf));
    EXPECT_EQ(std::string(buf, buf + 5), msg);

    p.server->SetReadDeadline(base::After(50ms));
    auto r = p.server->Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kTimeout));

    p.server->SetReadDeadline(base::kNoDeadline);
    p.client->CloseWrite();
    r = p.server->Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kEOF));
}

TEST(Net, CloseAndDeadlineWakeBlockedReader) {
    auto p = Connect();
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        p.server->Close();
    });
    std::uint8_t buf[1];
    auto r = p.server->Read(buf);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kClosed));

    auto q = Connect();
    std::thread t2([&] {
        std::this_thread::sleep_for(50ms);
        q.server->SetReadDeadline(base::Clock::now());
    });
    r = q.server->Read(buf);
    t2.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kTimeout));
}

TEST(Net, ListenerCloseWakesAccept) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        (*ln)->Close();
    });
    auto c = (*ln)->Accept();
    t.join();
    ASSERT_FALSE(c);
    EXPECT_TRUE(base::Is(c.error(), base::kClosed));
}

TEST(Net, PortHeldStaysBusy) {
    auto a = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(a);
    auto b = base::Listen("tcp4", (*a)->Addr());
    EXPECT_FALSE(b);
}

TEST(Net, SplitHostPort) {
    auto a = base::SplitHostPort("[::1]:80");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, "::1");
    auto b = base::SplitHostPort(":8889");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->first, "");
    EXPECT_EQ(b->second, "8889");
    EXPECT_FALSE(base::SplitHostPort("nohost"));
    EXPECT_FALSE(base::SplitHostPort("::1:80"));
}

TEST(Net, UdpRoundTrip) {
    auto a = base::ListenPacket("udp4", "127.0.0.1:0");
    auto b = base::ListenPacket("udp4", "127.0.0.1:0");
    ASSERT_TRUE(a && b);
    auto to = base::ResolveAddr("udp4", (*b)->Addr());
    ASSERT_TRUE(to);
    const std::uint8_t msg[] = {1, 2, 3};
    ASSERT_TRUE((*a)->WriteTo(msg, *to));
    std::uint8_t buf[16];
    (*b)->SetReadDeadline(base::After(2s));
    auto p = (*b)->ReadFrom(buf);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size, 3u);
    EXPECT_EQ(p->from.String(), (*a)->Addr());
}

TEST(Done, RaiseWakesWaiters) {
    base::Done d;
    EXPECT_FALSE(d.WaitFor(1ms));
    std::thread t([&] { d.Raise(); });
    d.Wait();
    t.join();
    EXPECT_TRUE(d.Raised());
    d.Raise();
}

}  // namespace
