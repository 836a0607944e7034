#include "node/screen/backlog.h"

#include <gtest/gtest.h>

#include <thread>

#include "node/logcapture.h"
#include "node/screen/ackflow.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(FrameBacklog, MarksAndAcknowledgements) {
    node::FrameBacklog b;
    b.Mark(0, 5, true);  // no pictures yet: no mark
    EXPECT_EQ(b.Len(0).Left, 0u);
    b.Mark(2, 10, true);
    b.Mark(2, 11, false);  // a cycle without pictures: no mark
    b.Mark(5, 20, false);
    b.Mark(6, 30, true);
    EXPECT_EQ(b.Len(1).Left, 3u);
    EXPECT_FALSE(b.Len(1).Removed);
    // Acknowledging five removes two marks; the newest of them is reported.
    auto r = b.Len(5);
    EXPECT_EQ(r.Left, 1u);
    ASSERT_TRUE(r.Removed);
    EXPECT_EQ(r.Removed->upto, 5u);
    EXPECT_EQ(r.Removed->at, 20);
    EXPECT_FALSE(r.Removed->easy);
    EXPECT_FALSE(b.Len(5).Removed);  // only removed once
}

TEST(FrameBacklog, ForgiveCountsTheOldestCycle) {
    node::FrameBacklog b;
    b.Mark(3, 1, true);
    b.Mark(7, 2, true);
    b.Forgive(1);  // the first cycle: 2 more than acknowledged
    EXPECT_EQ(b.forgivenForTests(), 2u);
    auto r = b.Len(1);
    EXPECT_EQ(r.Left, 1u);
    ASSERT_TRUE(r.Removed);
    EXPECT_EQ(r.Removed->upto, 3u);
    b.Forgive(1);
    EXPECT_EQ(b.forgivenForTests(), 6u);
    EXPECT_EQ(b.Len(1).Left, 0u);
    b.Forgive(1);  // nothing left to forgive
    EXPECT_EQ(b.forgivenForTests(), 6u);
    // Later acknowledgements count on top of what was forgiven.
    b.Mark(9, 3, true);
    EXPECT_EQ(b.Len(2).Left, 1u);
    EXPECT_EQ(b.Len(3).Left, 0u);
}

TEST(Forgiveness, ThreeInARowGiveUp) {
    node::Forgiveness f;
    EXPECT_TRUE(f.Allow(4));
    EXPECT_EQ(f.Silent(), 1);
    EXPECT_TRUE(f.Allow(4));
    EXPECT_EQ(f.Silent(), 2);
    EXPECT_FALSE(f.Allow(4));
    EXPECT_EQ(f.Silent(), 2);
    // An acknowledgement since the first of the row starts a new row.
    EXPECT_TRUE(f.Allow(5));
    EXPECT_EQ(f.Silent(), 1);
    EXPECT_TRUE(f.Allow(5));
    EXPECT_TRUE(f.Allow(6));
    EXPECT_EQ(f.Silent(), 1);
}

TEST(Forgiveness, After) {
    EXPECT_EQ(node::ForgiveAfter(0ns), 1500ms);
    EXPECT_EQ(node::ForgiveAfter(100ms), 1500ms);
    EXPECT_EQ(node::ForgiveAfter(500ms), 2000ms);
    EXPECT_EQ(node::ForgiveAfter(5s), 20s);
    EXPECT_EQ(node::ForgiveAfter(1ms, 20ms), 20ms);
}

TEST(Pace, StretchesWorkToTheCPUShare) {
    struct Case {
        nanoseconds elapsed, capture, engine;
        int cpu;
        nanoseconds extra, work, sleep;
    };
    const Case cases[] = {
        {10ms, 0ms, 0ms, 40, 0ms, 10ms, 15ms},    // 10 ms of work lasts 25 ms
        {710ms, 700ms, 0ms, 40, 0ms, 10ms, 0ms},  // a long capture wait is not work
        {30ms, 10ms, 5ms, 100, 0ms, 15ms, 0ms},   // the engine wait is not work either
        {10ms, 0ms, 0ms, 100, 50ms, 10ms, 40ms},  // the extra delay
        {10ms, 20ms, 0ms, 5, 0ms, 0ms, 0ms},      // work never below zero
        {2ms, 1ms, 0ms, 5, 0ms, 1ms, 18ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        const auto p = node::Pace(c.elapsed, c.capture, c.engine, c.cpu, c.extra);
        EXPECT_EQ(p.Work, c.work);
        EXPECT_EQ(p.Sleep, c.sleep);
    }
}

node::AckTimes Short(nanoseconds floor, nanoseconds limit = 15s) {
    node::AckTimes t;
    t.ForgiveFloor = floor;
    t.Limit = limit;
    return t;
}

constexpr nanoseconds kInterval = 10ms;

TEST(AckFlow, WithoutAckNeverWaits) {
    node::AckFlow flow(false, "1.2.3.4:5", Short(1ms));
    node::Congestion cong(60);
    for (int i = 0; i < 10; ++i) {
        flow.NoteSent(std::chrono::steady_clock::now());
        EXPECT_TRUE(flow.Wait(cong, kInterval));
    }
}

TEST(AckFlow, SilentViewerIsForgivenTwiceThenDropped) {
    nodetest::LogCapture log;
    node::AckFlow flow(true, "1.2.3.4:5", Short(40ms));
    node::Congestion cong(60);
    const auto start = std::chrono::steady_clock::now();
    // Two cycles fit the window of 2 without a wait.
    flow.NoteSent(std::chrono::steady_clock::now());
    EXPECT_TRUE(flow.Wait(cong, kInterval));
    flow.NoteSent(std::chrono::steady_clock::now());
    EXPECT_TRUE(flow.Wait(cong, kInterval));  // forgiven once
    flow.NoteSent(std::chrono::steady_clock::now());
    EXPECT_TRUE(flow.Wait(cong, kInterval));  // forgiven again
    flow.NoteSent(std::chrono::steady_clock::now());
    EXPECT_FALSE(flow.Wait(cong, kInterval));  // the third forgiveness is refused
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back(),
              "Экран: 1.2.3.4:5 не отвечает: простили 2 кадра подряд, а подтверждений так и нет — "
              "обрываем показ, пусть переоткроет");
}

TEST(AckFlow, AcknowledgementStartsANewRow) {
    node::AckFlow flow(true, "v", Short(30ms));
    node::Congestion cong(60);
    auto cycle = [&] {
        flow.NoteSent(std::chrono::steady_clock::now());
        return flow.Wait(cong, kInterval);
    };
    ASSERT_TRUE(cycle());
    ASSERT_TRUE(cycle());  // forgiven (1)
    ASSERT_TRUE(cycle());  // forgiven (2)
    flow.NoteAcks(1);      // the viewer shows life
    ASSERT_TRUE(cycle());  // the acknowledgement makes room at once
    ASSERT_TRUE(cycle());  // forgiven: a new row (1)
    ASSERT_TRUE(cycle());  // (2)
    EXPECT_FALSE(cycle());
}

TEST(AckFlow, GivesUpAfterTheLimit) {
    nodetest::LogCapture log;
    node::AckFlow flow(true, "10.0.0.9:777", Short(10s, 60ms));
    node::Congestion cong(60);
    flow.NoteSent(std::chrono::steady_clock::now());
    ASSERT_TRUE(flow.Wait(cong, kInterval));
    flow.NoteSent(std::chrono::steady_clock::now());
    EXPECT_FALSE(flow.Wait(cong, kInterval));
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back(), "Экран: 10.0.0.9:777 не подтверждает кадры 60ms — отключаем");
}

TEST(AckFlow, AcknowledgementsWakeTheWaitAndGiveRoundTrips) {
    node::AckFlow flow(true, "v", Short(10s));
    node::Congestion cong(60);
    flow.NoteSent(std::chrono::steady_clock::now());
    ASSERT_TRUE(flow.Wait(cong, 1s));
    flow.NoteSent(std::chrono::steady_clock::now());
    std::thread viewer([&] {
        std::this_thread::sleep_for(20ms);
        flow.NoteAcks(1);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(flow.Wait(cong, 1s));  // an interval of 1 s: only the wake-up ends it early
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    viewer.join();
    EXPECT_EQ(flow.acknowledgedForTests(), 1u);
    EXPECT_GE(cong.RTT().Smoothed, 15ms);
}

TEST(AckFlow, CancelEndsTheWait) {
    node::AckFlow flow(true, "v", Short(10s));
    node::Congestion cong(60);
    flow.NoteSent(std::chrono::steady_clock::now());
    ASSERT_TRUE(flow.Wait(cong, 1s));
    flow.NoteSent(std::chrono::steady_clock::now());
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        flow.Cancel();
    });
    EXPECT_FALSE(flow.Wait(cong, 1s));
    t.join();
    EXPECT_FALSE(flow.Wait(cong, 1s));
}

TEST(AckReader, CountsBytesAndStops) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto viewer = base::Dial("tcp4", (*ln)->Addr(), 5s);
    ASSERT_TRUE(viewer);
    auto host = (*ln)->Accept();
    ASSERT_TRUE(host);
    base::LineReader reader(**host, 100);
    ASSERT_TRUE(base::WriteText(**viewer, "{}\n\x01\x01"));
    ASSERT_TRUE(reader.Next());

    node::AckFlow flow(true, "v");
    // A short deadline: the reader renews it on every time-out.
    node::AckReader acks(reader, flow, 20ms);
    ASSERT_TRUE(base::WriteText(**viewer, "\x01\x01\x01"));
    for (int i = 0; i < 200 && flow.acknowledgedForTests() < 5; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(flow.acknowledgedForTests(), 5u);  // the two read with the request line count too
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(base::WriteText(**viewer, "\x01"));
    for (int i = 0; i < 200 && flow.acknowledgedForTests() < 6; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(flow.acknowledgedForTests(), 6u);

    acks.Stop();
    // A long deadline does not delay Stop.
    node::AckReader slow(reader, flow, 15s);
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    slow.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
