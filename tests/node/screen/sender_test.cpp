#include "node/screen/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/done.h"
#include "node/gateconn.h"

namespace {

using namespace std::chrono_literals;

node::OutPacket Packet(node::Sender& s, std::size_t n, std::uint8_t fill, bool noReport = false) {
    base::Bytes b = s.Buffer(n);
    std::fill(b.begin(), b.end(), fill);
    return {std::move(b), false, false, noReport};
}

std::vector<node::SendReport> Reports(node::Sender& s) {
    std::vector<node::SendReport> out;
    s.Drain([&](const node::SendReport& r) { out.push_back(r); });
    return out;
}

TEST(Sender, WritesInOrderAndReports) {
    nodetest::GateConn conn;
    auto s = node::StartSender(conn);
    ASSERT_TRUE(s->Send(Packet(*s, 10, 1)));
    ASSERT_TRUE(s->Send(Packet(*s, 20, 2, true)));
    ASSERT_TRUE(s->Send(Packet(*s, 30, 3)));
    s->Close();
    const auto w = conn.Written();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], base::Bytes(10, 1));
    EXPECT_EQ(w[1], base::Bytes(20, 2));
    EXPECT_EQ(w[2], base::Bytes(30, 3));
    const auto r = Reports(*s);  // the NoReport packet is not reported
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].N, 10);
    EXPECT_EQ(r[1].N, 30);
    EXPECT_GE(r[0].Took.count(), 0);
    EXPECT_TRUE(Reports(*s).empty());
}

TEST(Sender, SlotGivesBackPressureAndOfferNeverWaits) {
    nodetest::GateConn conn;
    conn.Hold();
    auto s = node::StartSender(conn);
    ASSERT_TRUE(s->Send(Packet(*s, 8, 1)));  // taken by the thread, held in Write
    ASSERT_TRUE(conn.WaitBlocked());
    ASSERT_TRUE(s->Send(Packet(*s, 8, 2)));  // waits in the slot

    // The slot is taken: Offer refuses, and its buffer is handed out again by
    // the next Buffer call of the same or a smaller size.
    node::OutPacket offered = Packet(*s, 64, 9);
    const std::uint8_t* offeredData = offered.Data.data();
    EXPECT_FALSE(s->Offer(std::move(offered)));
    base::Bytes again = s->Buffer(48);
    EXPECT_EQ(again.data(), offeredData);
    EXPECT_EQ(again.size(), 48u);

    // A third Send waits until the slot frees.
    std::atomic<bool> third{false};
    std::thread t([&] {
        EXPECT_TRUE(s->Send(Packet(*s, 8, 3)));
        third = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third.load());
    conn.Let(1);  // the first write ends; the second leaves the slot
    t.join();
    EXPECT_TRUE(third.load());
    conn.Let(2);
    s->Close();
    EXPECT_EQ(conn.Written().size(), 3u);
}

TEST(Sender, OfferQueuesWhenSlotFree) {
    nodetest::GateConn conn;
    auto s = node::StartSender(conn);
    EXPECT_TRUE(s->Offer(Packet(*s, 13, 4, true)));
    s->Close();
    ASSERT_EQ(conn.Written().size(), 1u);
    EXPECT_TRUE(Reports(*s).empty());
}

TEST(Sender, BufferPool) {
    nodetest::GateConn conn;
    conn.Hold();
    auto s = node::StartSender(conn);
    ASSERT_TRUE(s->Send(Packet(*s, 8, 1)));
    ASSERT_TRUE(conn.WaitBlocked());
    ASSERT_TRUE(s->Send(Packet(*s, 8, 2)));
    // A refused offer puts its 16-byte buffer into the pool.
    EXPECT_FALSE(s->Offer(Packet(*s, 16, 3)));
    // A larger request gets a fresh buffer of exactly n and drops the small
    // one, so the pool is empty afterwards.
    EXPECT_EQ(s->Buffer(1000).size(), 1000u);
    EXPECT_EQ(s->Buffer(8).capacity(), 8u);
    conn.Let(2);
    s->Close();
}

TEST(Sender, ReportQueueKeeps64) {
    nodetest::GateConn conn;
    auto s = node::StartSender(conn);
    for (int i = 0; i < 65; ++i)
        ASSERT_TRUE(s->Send(Packet(*s, 1 + i, 0)));
    s->Close();
    const auto r = Reports(*s);
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r.front().N, 1);
    EXPECT_EQ(r.back().N, 64);  // the 65th report was dropped
}

TEST(Sender, WriteFailureIsReportedToLaterCalls) {
    nodetest::GateConn conn;
    conn.FailWrites(base::Error("сокет сломан"));
    auto s = node::StartSender(conn);
    ASSERT_TRUE(s->Send(Packet(*s, 8, 1)));  // queued; its write fails
    base::Status st;
    for (int i = 0; i < 200 && st; ++i) {
        st = s->Send(Packet(*s, 8, 2));
        if (st) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "сокет сломан");
    EXPECT_FALSE(s->Send(Packet(*s, 8, 3)));
    EXPECT_FALSE(s->Offer(Packet(*s, 8, 4)));
    s->Close();
    EXPECT_TRUE(conn.Written().empty());
}

// The owner hears of the first failed write at once, from the sending
// thread, without sending again; and only once.
TEST(Sender, FirstFailedWriteIsAnnouncedOnce) {
    nodetest::GateConn conn;
    conn.FailWrites(base::Error("сокет сломан"));
    std::atomic<int> calls{0};
    base::Done failed;
    auto s = node::StartSender(conn, {}, node::kSendTimeout, [&] {
        ++calls;
        failed.Raise();
    });
    ASSERT_TRUE(s->Send(Packet(*s, 8, 1)));
    ASSERT_TRUE(failed.WaitFor(10s));
    auto err = s->Failure();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), "сокет сломан");
    EXPECT_FALSE(s->Send(Packet(*s, 8, 2)));
    s->Close();
    EXPECT_EQ(calls.load(), 1);
}

TEST(Sender, CloseWritesTheQueuedPacket) {
    nodetest::GateConn conn;
    conn.Hold();
    auto s = node::StartSender(conn);
    ASSERT_TRUE(s->Send(Packet(*s, 8, 1)));
    ASSERT_TRUE(conn.WaitBlocked());
    ASSERT_TRUE(s->Send(Packet(*s, 8, 2)));  // in the slot
    std::thread closer([&] { s->Close(); });
    conn.Let(2);
    closer.join();
    const auto w = conn.Written();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1], base::Bytes(8, 2));
}

TEST(Sender, UDPWithoutDirectPathFails) {
    nodetest::GateConn conn;
    auto s = node::StartSender(conn);
    ASSERT_TRUE(s->Send({base::Bytes(4), false, true, false}));
    s->Close();
    EXPECT_FALSE(s->Send({base::Bytes(4), false, false, false}));
    EXPECT_TRUE(conn.Written().empty());

    std::vector<bool> keys;
    node::Sender withDirect(conn, [&](std::span<const std::uint8_t>, bool key) -> base::Status {
        keys.push_back(key);
        return {};
    });
    ASSERT_TRUE(withDirect.Send({base::Bytes(4), true, true, false}));
    withDirect.Close();
    EXPECT_EQ(keys, std::vector<bool>{true});
    EXPECT_TRUE(conn.Written().empty());
}

TEST(Sender, WriteTimeoutOnRealSocket) {
    // A viewer that reads nothing: the socket buffers fill and a write passes
    // its deadline; the error reaches Send.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto a = base::Dial("tcp4", (*ln)->Addr(), 5s);
    ASSERT_TRUE(a);
    auto b = (*ln)->Accept();
    ASSERT_TRUE(b);
    auto s = node::StartSender(**b, {}, 200ms);
    base::Status st;
    for (int i = 0; i < 1000 && st; ++i)
        st = s->Send(Packet(*s, 1 << 20, 7));
    ASSERT_FALSE(st);
    EXPECT_TRUE(base::Is(st.error(), base::kTimeout));
    s->Close();
}

}  // namespace
