#include "node/screen/pointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "node/gateconn.h"
#include "node/screen/frame.h"

namespace {

using namespace std::chrono_literals;
using node::Point;

const std::vector<node::Monitor> kMonitors = {
    {{0, 0, 1920, 1080}, "Экран 1", true, 1.0},
    {{1920, 0, 3200, 800}, "Экран 2", false, 1.5},
};

// A watch of monitor index `mon` of kMonitors, consulting ring.
node::PointerWatch Watch(int mon, const node::EchoRing* ring) {
    node::PointerWatch w;
    w.Origin = {kMonitors[mon].Bounds.Left, kMonitors[mon].Bounds.Top};
    w.Scale = kMonitors[mon].Scale;
    w.Place = [](const node::MoveTo& m) -> std::optional<Point> {
        auto r = node::MonitorRect(kMonitors, static_cast<int>(m.Mon));
        if (!r) return std::nullopt;
        return node::PointIn(*r, m.FX, m.FY);
    };
    w.Echoes = ring;
    return w;
}

TEST(PointerWatch, ReportsMovesOnly) {
    node::EchoRing ring;
    auto w = Watch(0, &ring);
    auto r = w.Next({100, 200});
    EXPECT_TRUE(r.Due);
    EXPECT_EQ(r.At, (Point{100, 200}));
    EXPECT_FALSE(w.Next({100, 200}).Due);
    EXPECT_FALSE(w.Next({100, 200}).Due);
    EXPECT_TRUE(w.Next({101, 200}).Due);
}

TEST(PointerWatch, CommandedMovesAreNotEchoed) {
    node::EchoRing ring;
    ring.Note(0, 0.5, 0.5);  // the middle of monitor 0: (960, 540)
    auto w = Watch(0, &ring);
    // The first position is reported even when it is a commanded one.
    EXPECT_TRUE(w.Next({960, 540}).Due);
    EXPECT_TRUE(w.Next({10, 10}).Due);
    // The pointer arrives at the commanded spot, within one point.
    EXPECT_FALSE(w.Next({961, 539}).Due);
    EXPECT_FALSE(w.Next({959, 541}).Due);
    EXPECT_TRUE(w.Next({962, 540}).Due);  // two points off: the host's own move
    // A move commanded on a monitor that does not exist places nothing.
    ring.Note(7, 0.1, 0.1);
    EXPECT_TRUE(w.Next({500, 500}).Due);
    // A later real move of the host's mouse is reported.
    EXPECT_TRUE(w.Next({700, 300}).Due);
}

TEST(PointerWatch, NativePixels) {
    auto w = Watch(1, nullptr);
    EXPECT_EQ(w.Native({1923, 3}), (Point{5, 5}));
    EXPECT_EQ(w.Native({1917, -3}), (Point{-5, -5}));
    EXPECT_EQ(w.Native({1920 + 100, 200}), (Point{150, 300}));
    w.Scale = 0;
    EXPECT_EQ(w.Native({1923, 3}), (Point{3, 3}));
}

TEST(PointerWatch, OweMakesUpADroppedReport) {
    auto w = Watch(0, nullptr);
    ASSERT_TRUE(w.Next({1, 1}).Due);
    ASSERT_TRUE(w.Next({2, 2}).Due);
    w.Owe();                  // not queued
    auto r = w.Next({3, 3});  // moved again: due anyway
    ASSERT_TRUE(r.Due);
    w.Owe();             // not queued either
    r = w.Next({3, 3});  // stopped, but the report is owed
    EXPECT_TRUE(r.Due);
    EXPECT_EQ(r.At, (Point{3, 3}));
    EXPECT_FALSE(w.Next({3, 3}).Due);  // paid

    // A dropped first report makes the next tick a first one again, which
    // is reported even when it is an echo.
    node::EchoRing ring;
    ring.Note(0, 0, 0);
    auto f = Watch(0, &ring);
    ASSERT_TRUE(f.Next({0, 0}).Due);
    f.Owe();
    EXPECT_TRUE(f.Next({0, 0}).Due);
}

// Decodes the position packets a connection received.
std::vector<Point> Positions(nodetest::GateConn& conn) {
    std::vector<Point> out;
    for (const auto& pkt : conn.Written()) {
        EXPECT_EQ(pkt.size(), 13u);
        auto p = node::ParsePacket(std::span(pkt).subspan(4));
        EXPECT_TRUE(p);
        if (p && p->Type == node::kPacketCursorPos) out.push_back({p->X, p->Y});
    }
    return out;
}

class Pointer {
  public:
    void Set(Point p) {
        std::lock_guard lock(mu_);
        at_ = p;
    }
    void Hide() {
        std::lock_guard lock(mu_);
        at_.reset();
    }
    node::PointerPos Fn() {
        return [this] {
            std::lock_guard lock(mu_);
            return at_;
        };
    }

  private:
    std::mutex mu_;
    std::optional<Point> at_;
};

bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

TEST(ReportPointer, ReportsFirstAndMovesUntilStopped) {
    nodetest::GateConn conn;
    auto sender = node::StartSender(conn);
    Pointer ptr;
    ptr.Set({1930, 10});
    auto stop = node::ReportPointer(*sender, Watch(1, nullptr), ptr.Fn(), 5ms);
    ASSERT_TRUE(WaitFor([&] { return Positions(conn).size() == 1; }));
    EXPECT_EQ(Positions(conn)[0], (Point{15, 15}));

    ptr.Hide();  // no position: nothing happens
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Positions(conn).size(), 1u);

    ptr.Set({1920, 0});
    ASSERT_TRUE(WaitFor([&] { return Positions(conn).size() == 2; }));
    EXPECT_EQ(Positions(conn)[1], (Point{0, 0}));
    std::this_thread::sleep_for(30ms);  // a still pointer: nothing more
    EXPECT_EQ(Positions(conn).size(), 2u);

    stop();
    ptr.Set({2000, 100});
    std::this_thread::sleep_for(30ms);
    sender->Close();
    EXPECT_EQ(Positions(conn).size(), 2u);
    bool any = false;
    sender->Drain([&](const node::SendReport&) { any = true; });
    EXPECT_FALSE(any);  // position packets never feed congestion control
}

TEST(ReportPointer, BusySlotDefersTheReport) {
    nodetest::GateConn conn;
    conn.Hold();
    auto sender = node::StartSender(conn);
    Pointer ptr;
    ptr.Set({5, 5});
    // The first report is sent and waits in the write; a picture fills the slot.
    auto stop = node::ReportPointer(*sender, Watch(0, nullptr), ptr.Fn(), 5ms);
    ASSERT_TRUE(conn.WaitBlocked());
    ASSERT_TRUE(sender->Send({base::Bytes(4, 0), false, false, false}));
    ptr.Set({6, 6});
    std::this_thread::sleep_for(40ms);  // several ticks with the slot taken
    ptr.Set({7, 7});                    // and the pointer stops here
    std::this_thread::sleep_for(20ms);
    conn.Let(10);  // the first report and the picture go out, then the owed one
    ASSERT_TRUE(WaitFor([&] { return conn.Written().size() == 3; }));
    std::this_thread::sleep_for(30ms);
    stop();
    sender->Close();
    const auto w = conn.Written();
    ASSERT_EQ(w.size(), 3u);
    auto last = node::ParsePacket(std::span(w[2]).subspan(4));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Type, node::kPacketCursorPos);
    EXPECT_EQ(last->X, 7);
    EXPECT_EQ(last->Y, 7);
}

TEST(ReportPointer, StopObjectStopsOnDestruction) {
    nodetest::GateConn conn;
    auto sender = node::StartSender(conn);
    std::atomic<int> asked{0};
    {
        auto stop = node::ReportPointer(
            *sender, Watch(0, nullptr),
            [&]() -> std::optional<Point> {
                ++asked;
                return std::nullopt;
            },
            1ms);
        ASSERT_TRUE(WaitFor([&] { return asked.load() > 3; }));
    }
    const int after = asked.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(asked.load(), after);
    sender->Close();
}

}  // namespace
