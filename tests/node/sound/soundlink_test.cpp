// The viewer's sound link against a scripted host on loopback: the first
// outcome, back-off, recovery, replacement by a new Start, and Stop.
#include "node/sound/soundlink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/linereader.h"
#include "node/logcapture.h"
#include "node/sound/proto.h"
#include "node/sound/soundfakes.h"
#include "node/tasks.h"

namespace {

using namespace std::chrono_literals;
using soundtest::PlayLog;
using soundtest::Recorder;

// The length goes high byte first: a payload of 3840 bytes starts with 0, 0, 15, 0, as 15 x 256 =
// 3840.
std::string chunk(const base::Bytes& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string s = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
    return s + std::string(payload.begin(), payload.end());
}

const std::string kHeader = R"({"rate":48000,"ch":2,"bits":16,"codec":"pcm","ping":true})"
                            "\n";

// A host that refuses its first refusals connections and streams to the
// rest until they close.
class ScriptHost {
  public:
    explicit ScriptHost(int refusals) : refusals_(refusals) {
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        ln_ = std::move(*ln);
        // The loop has no flag of its own: it ends when closing the listener makes Accept() fail.
        accept_ = std::thread([this] {
            for (;;) {
                auto c = ln_->Accept();
                if (!c) return;
                std::shared_ptr<base::Conn> conn = std::move(*c);
                // Connections count from 1, so with 8 refusals the ninth is the first to get
                // sound.
                const int n = ++accepted_;
                // Each connection is served in a task of its own, so a running stream doesn't keep
                // the next one from being accepted.
                tasks_.Go([this, conn, n] { serve(*conn, n); });
            }
        });
    }
    // The order matters. Closing the listener releases Accept(), and after the join no new task
    // can be added. Only then are the streams told to stop and waited for.
    ~ScriptHost() {
        ln_->Close();
        accept_.join();
        stop_ = true;
        tasks_.Wait();
    }
    // The returned function holds a copy of the address, not the host, and turns the TCP
    // connection into the general type that the link expects.
    node::SoundDial Dial() {
        const std::string addr = ln_->Addr();
        return [addr]() -> base::Result<std::unique_ptr<base::Conn>> {
            auto c = base::Dial("tcp4", addr, 5s);
            if (!c) return base::Fail(c.error());
            return std::unique_ptr<base::Conn>(std::move(*c));
        };
    }
    int Accepted() const { return accepted_; }
    // Counts streams that have ended. Refused connections are not in it.
    int Closed() const { return closed_; }

  private:
    void serve(base::Conn& c, int n) {
        base::LineReader r(c, 4096);
        c.SetReadDeadline(base::After(10s));
        (void)r.ReadLine();  // the hello
        if (n <= refusals_) {
            (void)base::WriteText(
                c, R"({"rate":0,"ch":0,"bits":0,"codec":"pcm","error":"нет разрешения"})"
                   "\n");
            c.Close();
            return;
        }
        (void)base::WriteText(c, kHeader);
        // The host only writes, so it learns that the viewer has gone from a failed write, perhaps
        // some chunks later. Tests therefore poll Closed() instead of reading it once.
        for (int i = 0; !stop_; ++i) {
            if (!base::WriteText(c, chunk(soundtest::Ramp(960, 2, i)))) break;
            // About real time: a chunk holds 960 frames, 20 ms at 48000 Hz.
            std::this_thread::sleep_for(20ms);
        }
        ++closed_;
        c.Close();
    }

    const int refusals_;
    std::unique_ptr<base::TcpListener> ln_;
    std::thread accept_;
    node::TaskGroup tasks_;
    std::atomic<int> accepted_{0}, closed_{0};
    std::atomic<bool> stop_{false};
};

// Pauses recorded instead of waited.
struct Pauses {
    std::mutex mu;
    std::vector<std::chrono::nanoseconds> seen;
    // Notes the pause the link asked for, but waits at most 1 ms on done, so a back-off of minutes
    // runs in milliseconds and Stop() can still cut it short. The function points at this object,
    // which must outlive the link; the lock is there because the link's thread calls it.
    std::function<bool(std::chrono::nanoseconds, const base::Done&)> fn() {
        return [this](std::chrono::nanoseconds d, const base::Done& done) {
            {
                std::lock_guard lock(mu);
                seen.push_back(d);
            }
            return !done.WaitFor(1ms);
        };
    }
};

template <typename F>
bool eventually(F f) {
    // Tries for about 10 s and once more at the end, so a condition that turns true during the
    // last sleep still counts.
    for (int i = 0; i < 2000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// Start() reports the first refusal, yet the link goes on trying by itself. Eight refusals make
// eight pauses, doubling from 2 s to 32 s and then held at 60 s, 242 s in all if they were really
// waited. The ninth connection plays without another Start().
TEST(SoundLink, RefusalComesBackRetriesGrowAndSoundStartsAlone) {
    nodetest::LogCapture log;
    ScriptHost host(8);
    Pauses pauses;
    auto played = std::make_shared<PlayLog>();
    node::SoundLinkTimes t;
    t.Wait = pauses.fn();
    node::SoundLink link(Recorder(played), t);
    auto st = link.Start(false, host.Dial());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "нет разрешения");
    ASSERT_TRUE(eventually([&] { return played->Played() >= 3; }));
    // Stopped before the records are read, so that the link doesn't go on playing during the
    // checks.
    link.Stop();
    {
        std::lock_guard lock(pauses.mu);
        const std::vector<std::chrono::nanoseconds> want = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
        // There may be more pauses than the eight refusals caused; only the first eight are fixed.
        ASSERT_GE(pauses.seen.size(), want.size());
        EXPECT_EQ(std::vector(pauses.seen.begin(), pauses.seen.begin() + 8), want);
    }
    int logged = 0;
    for (const auto& l : log.Lines()) {
        if (l == "Звук: приём прервался (нет разрешения)") ++logged;
    }
    // The same reason came back eight times but must be logged once, so a long outage doesn't fill
    // the log.
    EXPECT_EQ(logged, 1);
    std::lock_guard lock(played->mu);
    EXPECT_EQ(played->slots, 4);  // a host on the local network
    // With no volume set on the link, the player must start at 100.
    EXPECT_EQ(played->volumes.front(), 100);
}

TEST(SoundLink, FarHostsGetMoreSlots) {
    ScriptHost host(0);
    auto played = std::make_shared<PlayLog>();
    node::SoundLink link(Recorder(played));
    // The first argument says that the host is far. It must reach the receiver, which then opens
    // the player with 16 slots instead of 4.
    ASSERT_TRUE(link.Start(true, host.Dial()));
    ASSERT_TRUE(eventually([&] { return played->Played() >= 1; }));
    link.Stop();
    std::lock_guard lock(played->mu);
    EXPECT_EQ(played->slots, 16);
}

TEST(SoundLink, NewStartStopsTheFirst) {
    ScriptHost a(0), b(0);
    auto played = std::make_shared<PlayLog>();
    node::SoundLink link(Recorder(played));
    ASSERT_TRUE(link.Start(false, a.Dial()));
    ASSERT_TRUE(eventually([&] { return played->Played() >= 2; }));
    bool firstClosedBeforeDial = false;
    // Waits inside the second dial until the first host has seen its stream close. A link that
    // dialed before dropping the old connection would run into the timeout here and leave the flag
    // false.
    auto dialB = [&, inner = b.Dial()]() {
        firstClosedBeforeDial = eventually([&] { return a.Closed() == 1; });
        return inner();
    };
    ASSERT_TRUE(link.Start(false, dialB));
    EXPECT_TRUE(firstClosedBeforeDial);
    // Both streams play into the same log, so the test also asks that the second host has accepted
    // a connection.
    ASSERT_TRUE(eventually([&] { return b.Accepted() == 1 && played->Played() >= 6; }));
    link.Stop();
    link.Stop();  // twice: nothing more
    // The replaced link must not come back to its old host: one connection, no retry.
    EXPECT_EQ(a.Accepted(), 1);
    EXPECT_TRUE(eventually([&] { return b.Closed() == 1; }));
}

TEST(SoundLink, DialFailureIsReturnedAndNothingRetries) {
    int dials = 0;
    node::SoundLink link(Recorder(std::make_shared<PlayLog>()));
    link.Stop();  // without a Start: nothing
    // Unlike a refusal from the host, a failed first dial ends the attempt: Start() returns the
    // dial's own error, and the counter must stay at 1.
    auto st = link.Start(false, [&]() -> base::Result<std::unique_ptr<base::Conn>> {
        ++dials;
        return base::Fail("dial tcp: нет пути");
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "dial tcp: нет пути");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(dials, 1);
}

// A connection whose second chunk arrives only when the test lets it, even
// after Close.
class HeldConn final : public base::Conn {
  public:
    explicit HeldConn(std::string first, std::string second)
        : first_(std::move(first)), second_(std::move(second)) {}
    // Hands out the first string without waiting, then blocks until Let(). A small buffer takes
    // only a part, and the rest stays for the next read.
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
        std::unique_lock lock(mu_);
        std::string* src = &first_;
        if (first_.empty()) {
            // Waits for let_ alone and not for closed_, so Close() can't wake a blocked read. That
            // holds the receiver in the middle of the stream while Stop() runs.
            cv_.wait(lock, [this] { return let_; });
            src = &second_;
            // After the second string the connection reports itself closed, which lets the
            // receiver finish.
            if (second_.empty()) return base::Fail(base::Error("закрыто").WithTag(base::kClosed));
        }
        const std::size_t n = std::min(buf.size(), src->size());
        std::copy_n(src->begin(), n, buf.begin());
        src->erase(0, n);
        return n;
    }
    base::Status Write(std::span<const std::uint8_t>) override { return {}; }
    // Only remembers the call; the test checks it through Closed().
    void Close() override {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    // Deadlines are ignored too, so none of them can release the blocked read.
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return "held"; }
    std::string LocalAddr() const override { return "held"; }
    void Let() {
        std::lock_guard lock(mu_);
        let_ = true;
        cv_.notify_all();
    }
    bool Closed() {
        std::lock_guard lock(mu_);
        return closed_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string first_, second_;
    bool let_ = false, closed_ = false;
};

// The first chunk plays at 100, then the receiver blocks waiting for the second. Stop() must
// return in that state, because Let() is called only after it. The late chunk still reaches the
// player, but at volume 0.
TEST(SoundLink, StopDuringAChunkSilencesIt) {
    auto held = std::make_shared<HeldConn>(kHeader + chunk(soundtest::Ramp(960, 2)),
                                           chunk(soundtest::Ramp(960, 2, 1)));
    auto played = std::make_shared<PlayLog>();
    node::SoundLink link(Recorder(played));
    bool given = false;
    ASSERT_TRUE(link.Start(false, [&]() -> base::Result<std::unique_ptr<base::Conn>> {
        // The held connection can be used only once, so a further dial fails instead of getting
        // the same one again.
        if (given) return base::Fail("ещё раз");
        given = true;
        // The link takes sole ownership of what the dial returns, while the test still has to call
        // Let() and Closed(). The wrapper belongs to the link and forwards to the shared
        // connection.
        struct Shared final : base::Conn {
            std::shared_ptr<HeldConn> c;
            base::Result<std::size_t> Read(std::span<std::uint8_t> b) override {
                return c->Read(b);
            }
            base::Status Write(std::span<const std::uint8_t> b) override { return c->Write(b); }
            void Close() override { c->Close(); }
            void SetReadDeadline(base::Deadline d) override { c->SetReadDeadline(d); }
            void SetWriteDeadline(base::Deadline d) override { c->SetWriteDeadline(d); }
            std::string RemoteAddr() const override { return c->RemoteAddr(); }
            std::string LocalAddr() const override { return c->LocalAddr(); }
        };
        auto s = std::make_unique<Shared>();
        s->c = held;
        return std::unique_ptr<base::Conn>(std::move(s));
    }));
    // One chunk played means that the first string is used up, so the next read is the one that
    // blocks.
    ASSERT_TRUE(eventually([&] { return played->Played() == 1; }));
    link.Stop();
    EXPECT_TRUE(held->Closed());
    held->Let();
    // The player is closed when the receiver is done, so after this wait no more chunks can be
    // added to the log.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(played->mu);
        return played->closed;
    }));
    std::lock_guard lock(played->mu);
    EXPECT_EQ(played->volumeAtPlay, (std::vector<int>{100, 0}));
}

}  // namespace
