/*
 * Exercises a reliable byte stream that cuts writes into numbered segments, resends what is not
 * acknowledged and puts arriving segments back in order. Most tests play the peer by hand: they
 * push datagrams in through Accept and look at what the stream sent into a Recorder. The last one
 * joins two real streams through a pair of lossy pipes, each delivering on its own thread. A
 * stream keeps sending from its own tasks, so its writer is declared before it and outlives it.
 */
#include "node/udp/relconn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using node::RelConn;

// Reads the first four bytes without a length check, so it may only be given payloads that carry a
// sequence: 00 00 01 00 gives 256.
std::uint32_t BE32(const base::Bytes& b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

base::Bytes Segment(std::uint32_t seq, std::size_t size, std::uint8_t fill) {
    // The size counts data only; the four sequence bytes come on top, so Segment(2, 3, 'c') is
    // seven bytes long.
    base::Bytes b(4 + size, fill);
    b[0] = static_cast<std::uint8_t>(seq >> 24);
    b[1] = static_cast<std::uint8_t>(seq >> 16);
    b[2] = static_cast<std::uint8_t>(seq >> 8);
    b[3] = static_cast<std::uint8_t>(seq);
    return b;
}

// The value names the next segment expected, so Ack(1) confirms segment 0 and nothing later. A
// segment without data has exactly this form.
base::Bytes Ack(std::uint32_t next) {
    return base::Bytes(Segment(next, 0, 0));
}

// Keeps every datagram the stream sends, with the thread that sent it: the
// stream's own tasks (retransmission, delayed acknowledgements) are told
// apart from sends made on the caller's thread.
class Recorder final : public node::DatagramWriter {
  public:
    struct Sent {
        std::uint8_t kind;
        base::Bytes payload;
        std::thread::id thread;
    };

    base::Status Write(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
        // The test's thread and the stream's tasks both send through here, so the list is shared
        // between threads.
        std::lock_guard lock(mu_);
        sent_.push_back(
            {kind, base::Bytes(payload.begin(), payload.end()), std::this_thread::get_id()});
        cv_.notify_all();
        return {};
    }

    std::vector<Sent> All() const {
        // Hands out a copy, so the helpers below scan it without holding the lock. They must not
        // take mu_ themselves before calling All, because the mutex is not recursive.
        std::lock_guard lock(mu_);
        return sent_;
    }
    // The values of the acknowledgements sent so far.
    std::vector<std::uint32_t> Acks() const {
        std::vector<std::uint32_t> out;
        for (const auto& s : All()) {
            if (s.kind == node::kUDPAck) out.push_back(BE32(s.payload));
        }
        return out;
    }
    // The distinct data sequences sent so far.
    std::set<std::uint32_t> DataSeqs() const {
        // A set folds retransmissions together, so a count answers whether a sequence ever went
        // out, not how often.
        std::set<std::uint32_t> out;
        for (const auto& s : All()) {
            if (s.kind == node::kUDPData) out.insert(BE32(s.payload));
        }
        return out;
    }
    // Data sends of seq made on this thread.
    int SentHere(std::uint32_t seq) const {
        int n = 0;
        for (const auto& s : All()) {
            // The comparison adds 0 or 1. Checking the thread leaves out timer-driven resends,
            // which could otherwise change the count at any moment.
            n += s.kind == node::kUDPData && BE32(s.payload) == seq &&
                 s.thread == std::this_thread::get_id();
        }
        return n;
    }
    // The predicate runs with mu_ held and must not call the recorder's own methods. It is tested
    // before the first wait, so datagrams already recorded count; false means the limit passed
    // without a match.
    bool WaitFor(const std::function<bool(const std::vector<Sent>&)>& pred,
                 std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return pred(sent_); });
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Sent> sent_;
};

// Delayed acknowledgements never fire on their own in the tests that count
// acknowledgements exactly.
constexpr node::RelTimes kNoTimer{.AckDelay = 1h};

TEST(RelConn, WritesSegments) {
    Recorder rec;
    RelConn c(rec);
    ASSERT_TRUE(c.Write({}));
    EXPECT_TRUE(rec.All().empty());

    // The pattern repeats every 256 bytes and 1195 is not a multiple of that, so a segment cut at
    // the wrong segment boundary would not match.
    base::Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    std::size_t written = 0;
    ASSERT_TRUE(c.Write(data, &written));
    EXPECT_EQ(written, 3000u);
    const auto sent = rec.All();
    // At least three rather than exactly three, since a retransmission may already have been
    // recorded behind them.
    ASSERT_GE(sent.size(), 3u);
    // 3000 = 1195 + 1195 + 610: the short remainder goes out at once instead of waiting for more
    // data. With its four sequence bytes a full segment makes a payload of 1199.
    const std::size_t sizes[] = {1195, 1195, 610};
    std::size_t off = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].kind, node::kUDPData);
        EXPECT_EQ(BE32(sent[i].payload), i);
        ASSERT_EQ(sent[i].payload.size(), 4 + sizes[i]);
        EXPECT_TRUE(std::equal(sent[i].payload.begin() + 4, sent[i].payload.end(),
                               data.begin() + static_cast<std::ptrdiff_t>(off)));
        off += sizes[i];
    }
}

TEST(RelConn, WindowBlocksUntilAcknowledgedOrFailed) {
    Recorder rec;
    RelConn c(rec);
    // The window counts segments, not bytes: 256 writes of one byte use up sequences 0 to 255 and
    // fill it.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(c.Write(base::Bytes(1, 1)));
    // The write has to block on a thread of its own, because this one must stay free to deliver
    // the acknowledgement that releases it.
    std::thread writer([&] { EXPECT_TRUE(c.Write(base::Bytes(1, 2))); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.DataSeqs().count(256), 0u) << "the 257th went out with a full window";
    // Confirms segment 0 alone, which opens one place in the window, just enough for sequence 256.
    // The join returns only once the blocked write has finished.
    c.Accept(node::kUDPAck, Ack(1));
    writer.join();
    EXPECT_EQ(rec.DataSeqs().count(256), 1u);

    // The window is full again; a failure wakes the blocked writer.
    base::Error got;
    // An ASSERT inside the lambda leaves only the lambda, so the error is stored and examined
    // after the join, when no other thread touches it.
    std::thread blocked([&] {
        auto w = c.Write(base::Bytes(1, 3));
        ASSERT_FALSE(w);
        got = w.error();
    });
    std::this_thread::sleep_for(50ms);
    c.Close();
    blocked.join();
    EXPECT_TRUE(base::Is(got, base::kEOF)) << got.Message();
    EXPECT_FALSE(c.Write(base::Bytes(1)));
}

TEST(RelConn, ReceivesOutOfOrder) {
    Recorder rec;
    RelConn c(rec, kNoTimer);
    // A single segment in order draws no immediate answer: it is short of the sixteen that force
    // one, and the delay is an hour here.
    c.Accept(node::kUDPData, Segment(0, 3, 'a'));
    EXPECT_TRUE(rec.Acks().empty());
    // With 1 missing, segments 2 and 3 are each answered at once with 1. Such repeated values are
    // what the sending side counts for its fast retransmission.
    c.Accept(node::kUDPData, Segment(2, 3, 'c'));
    c.Accept(node::kUDPData, Segment(3, 3, 'd'));
    EXPECT_EQ(rec.Acks(), (std::vector<std::uint32_t>{1, 1}));
    // Closes the gap, so the held segments 2 and 3 become readable along with 1.
    c.Accept(node::kUDPData, Segment(1, 3, 'b'));
    std::uint8_t buf[64];
    std::string got;
    while (got.size() < 12) {
        auto n = c.Read(buf);
        ASSERT_TRUE(n);
        got.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ(got, "aaabbbcccddd");
    // A duplicate is answered at once with the next expected value, 4.
    c.Accept(node::kUDPData, Segment(1, 3, 'b'));
    EXPECT_EQ(rec.Acks().back(), 4u);

    // Short payloads and other kinds are ignored.
    const std::size_t before = rec.All().size();
    // Three bytes cannot hold a sequence number.
    c.Accept(node::kUDPData, base::Bytes{0, 0, 0});
    c.Accept(node::kUDPPunch, Segment(4, 3, 'x'));
    c.Accept(3, Segment(4, 3, 'x'));
    EXPECT_EQ(rec.All().size(), before);
}

TEST(RelConn, HoldsFewerThan512Ahead) {
    Recorder rec;
    RelConn c(rec, kNoTimer);
    // The next expected sequence is 0, so 512 lies just outside what may be held and 511 is the
    // last one inside. Both are answered with 0, so the answer alone does not tell the sender
    // which was kept.
    c.Accept(node::kUDPData, Segment(512, 1, 'x'));  // dropped
    EXPECT_EQ(rec.Acks(), (std::vector<std::uint32_t>{0}));
    c.Accept(node::kUDPData, Segment(511, 1, 'y'));  // held
    EXPECT_EQ(rec.Acks(), (std::vector<std::uint32_t>{0, 0}));
    // Segments 0 to 510 complete the run up to the held 511, which supplies the final "y".
    for (std::uint32_t s = 0; s < 511; ++s)
        c.Accept(node::kUDPData, Segment(s, 1, 'a'));
    std::string got;
    std::uint8_t buf[1024];
    while (got.size() < 512) {
        auto n = c.Read(buf);
        ASSERT_TRUE(n);
        got.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ(got, std::string(511, 'a') + "y");
    // After Close a Read still hands out bytes that are ready and only then fails, so a kept
    // segment 512 would show up here as one more byte.
    c.Close();
    EXPECT_FALSE(c.Read(buf)) << "segment 512 was kept";
}

TEST(RelConn, AcknowledgesEvery16OrAfterDelay) {
    {
        Recorder rec;
        RelConn c(rec, kNoTimer);
        for (std::uint32_t s = 0; s < 15; ++s)
            c.Accept(node::kUDPData, Segment(s, 1, 'a'));
        EXPECT_TRUE(rec.Acks().empty());
        // The sixteenth segment in order triggers the acknowledgement, and its value is 16 because
        // segments 0 to 15 have arrived.
        c.Accept(node::kUDPData, Segment(15, 1, 'a'));
        EXPECT_EQ(rec.Acks(), (std::vector<std::uint32_t>{16}));
    }
    {
        Recorder rec;
        RelConn c(rec, node::RelTimes{.AckDelay = 5ms});
        for (std::uint32_t s = 0; s < 15; ++s)
            c.Accept(node::kUDPData, Segment(s, 1, 'a'));
        // Fifteen segments stay below the count, so only the timer can produce the 15. The whole
        // list is searched because the 5 ms may run out midway and send a smaller value first.
        ASSERT_TRUE(rec.WaitFor([](const auto& sent) {
            for (const auto& s : sent)
                if (s.kind == node::kUDPAck && BE32(s.payload) == 15) return true;
            return false;
        })) << "no delayed acknowledgement";
    }
}

TEST(RelConn, FastRetransmitOncePerBase) {
    Recorder rec;
    RelConn c(rec);
    ASSERT_TRUE(c.Write(base::Bytes(3000, 1)));  // segments 0, 1, 2
    // Accept resends on the calling thread, so counting this thread's sends isolates the fast
    // retransmission from the timer's.
    const int first = rec.SentHere(0);
    // The first three acknowledgements of 0 repeat the starting base, and the third resends
    // segment 0; further repeats do nothing. The first 1 moves the base and is no duplicate, so it
    // takes three more, the fourth 1 in all, to resend segment 1.
    const struct {
        std::uint32_t ack;
        std::uint32_t seq;
        int resent;  // sends of seq on this thread since the start
    } steps[] = {
        {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1},  // third duplicate resends once
        {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1},             // the base moved: again
    };
    int base1 = rec.SentHere(1);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        c.Accept(node::kUDPAck, Ack(steps[i].ack));
        const int before = steps[i].seq == 0 ? first : base1;
        EXPECT_EQ(rec.SentHere(steps[i].seq) - before, steps[i].resent);
    }
}

TEST(RelConn, RetransmissionTimeout) {
    // The timeout is three times the estimate, kept between 120 ms and 2 s: 20 ms would give 60
    // and is raised to 120, 50 ms gives 150, and 1 s would give 3 s and is cut to 2.
    const struct {
        std::chrono::nanoseconds estimate, rto;
    } rto[] = {{20ms, 120ms}, {40ms, 120ms}, {50ms, 150ms}, {120ms, 360ms}, {1s, 2s}, {5s, 2s}};
    for (const auto& c : rto) {
        EXPECT_EQ(node::RelRTO(c.estimate), c.rto) << c.estimate.count();
    }
    // A sample weighs one eighth: (7 * 120 + 40) / 8 = 110 ms. Samples of zero or less leave the
    // old value alone, and fractions are dropped: (7 * 7 + 2) / 8 = 6.375 becomes 6.
    const struct {
        std::chrono::nanoseconds old, sample, want;
    } smooth[] = {
        {120ms, 40ms, 110ms},
        {120ms, 0ns, 120ms},
        {120ms, -5ms, 120ms},
        {std::chrono::nanoseconds(7), std::chrono::nanoseconds(2), std::chrono::nanoseconds(6)},
    };
    for (const auto& c : smooth) {
        EXPECT_EQ(node::RelSmoothRTT(c.old, c.sample), c.want) << c.sample.count();
    }

    // Nothing acknowledged: the stream sends its segment again by itself.
    Recorder rec;
    RelConn c(rec);
    ASSERT_TRUE(c.Write(base::Bytes(10, 1)));
    // Ten bytes make one segment and nothing has arrived to be acknowledged, so a second record
    // can only be the retransmission.
    EXPECT_TRUE(rec.WaitFor([](const auto& sent) { return sent.size() >= 2; }));
}

// Fills the ready bytes with n in-order segments of 1195 bytes from seq.
void Feed(RelConn& c, std::uint32_t from, std::uint32_t n) {
    // The fill is the low byte of the sequence, so a reader can work out the expected value of a
    // byte from its position in the stream.
    for (std::uint32_t s = from; s < from + n; ++s)
        c.Accept(node::kUDPData, Segment(s, node::kRelSegmentData, static_cast<std::uint8_t>(s)));
}

TEST(RelConn, FlowControlHoldsAndResumes) {
    Recorder rec;
    RelConn c(rec, kNoTimer);
    // Rounded down, 4 MiB holds 3509 full segments, or 4193255 bytes; one more makes 4194450, the
    // first total above the mark.
    const std::uint32_t over = node::kRelHoldAbove / node::kRelSegmentData + 1;  // 3510
    Feed(c, 0, over + 20);
    const std::size_t acks = rec.Acks().size();
    // After n segments in order the value is n, so anything above 3510 would have been sent with
    // the mark already passed.
    EXPECT_LE(rec.Acks().back(), over);
    // Nothing more while more than 4 MiB are ready, not even for segments
    // out of order.
    Feed(c, over + 20, 40);
    c.Accept(node::kUDPData, Segment(over + 100, 5, 0));
    c.Accept(node::kUDPData, Segment(3, 5, 0));
    EXPECT_EQ(rec.Acks().size(), acks);

    // Reading down to just over 2 MiB sends nothing; the read that leaves
    // 2 MiB or less sends the next expected value at once.
    const std::size_t ready = std::size_t{over + 60} * node::kRelSegmentData;
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::size_t toRead = ready - node::kRelResumeAt - 1; toRead > 0;) {
        // Each read is capped by what is left, so the loop stops exactly one byte above the 2 MiB
        // mark and the single-byte read below crosses it.
        auto n = c.Read(std::span(buf).first(std::min(buf.size(), toRead)));
        ASSERT_TRUE(n);
        toRead -= *n;
    }
    EXPECT_EQ(rec.Acks().size(), acks);
    ASSERT_TRUE(c.Read(std::span(buf).first(1)));
    ASSERT_EQ(rec.Acks().size(), acks + 1);
    EXPECT_EQ(rec.Acks().back(), over + 60);
}

TEST(RelConn, PeerIgnoringWithheldAcksStaysUnderTheCap) {
    Recorder rec;
    RelConn c(rec, kNoTimer);
    // 10529 full segments, fed without regard to the missing acknowledgements.
    const std::uint32_t n = 12 * 1024 * 1024 / node::kRelSegmentData;
    Feed(c, 0, n);
    // Ready bytes stop one segment past the cap; segments ahead of order
    // are bounded by the hold-ahead on top.
    const std::size_t cap = node::kRelReadyCap + node::kRelSegmentData;
    EXPECT_LE(c.PeakBufferedForTests(), cap + node::kRelHoldAhead * node::kRelSegmentData);
    // The lower bound shows that segments are still taken in after acknowledgements stop; holding
    // them back does not itself refuse data.
    EXPECT_GT(c.PeakBufferedForTests(), node::kRelHoldAbove);
    // What was kept is an unbroken prefix of the stream.
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t total = 0;
    // Closing first gives the loop an end: Read drains what is ready and then fails.
    c.Close();
    for (;;) {
        auto r = c.Read(buf);
        if (!r) break;
        for (std::size_t i = 0; i < *r; ++i) {
            // Position 1195 belongs to segment 1, and so on. A segment lost from the middle would
            // shift the later fills and break the match.
            const auto seq = static_cast<std::uint32_t>((total + i) / node::kRelSegmentData);
            ASSERT_EQ(buf[i], static_cast<std::uint8_t>(seq)) << "at " << total + i;
        }
        total += *r;
    }
    EXPECT_LE(total, cap);
    // A segment is taken whole or not at all.
    EXPECT_EQ(total % node::kRelSegmentData, 0u);
}

TEST(RelConn, ReadAfterCloseAndFlush) {
    Recorder rec;
    RelConn c(rec);
    c.Accept(node::kUDPData, Segment(0, 4, 'z'));
    // Closing does not discard received data: the four bytes are read first, and only the next
    // Read reports the end.
    c.Close();
    std::uint8_t buf[16];
    auto n = c.Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "zzzz");
    auto end = c.Read(buf);
    ASSERT_FALSE(end);
    EXPECT_TRUE(base::Is(end.error(), base::kEOF));

    Recorder rec2;
    RelConn idle(rec2);
    EXPECT_TRUE(idle.Flush(1h)) << "nothing outstanding waits";
    ASSERT_TRUE(idle.Write(base::Bytes(10)));
    // Nobody acknowledges the segment, so Flush gives up after its limit. That leaves the stream
    // usable: once the acknowledgement arrives, the next Flush succeeds.
    auto f = idle.Flush(200ms);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), "отправленное так и не подтверждено");
    idle.Accept(node::kUDPAck, Ack(1));
    EXPECT_TRUE(idle.Flush(1h));
}

// One direction of an in-process link that drops, duplicates, delays and
// reorders datagrams with a seeded generator.
class LossyPipe final : public node::DatagramWriter {
  public:
    LossyPipe(unsigned seed, double loss) : rng_(seed), loss_(loss) {
        // The thread uses the other members at once, so it is started in the constructor's body,
        // when all of them are initialised.
        thread_ = std::thread([this] { Deliver(); });
    }
    ~LossyPipe() { Stop(); }

    // Set after construction because each stream needs its writer first, so the pipes exist before
    // the streams they feed. A datagram that falls due with no stream connected is discarded.
    void Connect(RelConn* to) {
        std::lock_guard lock(mu_);
        to_ = to;
    }
    // Ends delivery; later datagrams are dropped.
    void Stop() {
        {
            // The lock is released before the join, since Deliver needs it to see the flag and
            // return. After Stop returns, no Accept from this pipe is running.
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        // The check lets Stop be called again, as the destructor does after an explicit Stop.
        if (thread_.joinable()) thread_.join();
    }

    base::Status Write(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
        std::lock_guard lock(mu_);
        if (stop_) return {};
        std::uniform_real_distribution<double> u(0, 1);
        // A lost datagram still reports success, as on a real network, so the sender learns of it
        // only through missing acknowledgements.
        if (u(rng_) < loss_) return {};
        const int copies = u(rng_) < 0.01 ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            // Mostly in order after about a millisecond; some overtake.
            auto delay = std::chrono::microseconds(u(rng_) < 0.03 ? 3000 : 1000);
            // A datagram delayed by 3 ms is overtaken by those sent within the next 2 ms with the
            // usual delay of 1 ms.
            queue_.push({std::chrono::steady_clock::now() + delay, order_++, kind,
                         base::Bytes(payload.begin(), payload.end())});
        }
        cv_.notify_all();
        return {};
    }

  private:
    struct Item {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;
        std::uint8_t kind;
        base::Bytes payload;
        // With std::greater the queue puts the earliest due item on top; equal times fall back to
        // sending order.
        bool operator>(const Item& o) const { return due != o.due ? due > o.due : order > o.order; }
    };

    void Deliver() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (stop_) return;
            if (queue_.empty()) {
                // Waits without a predicate: after any wake-up the loop looks again at the stop
                // flag, the queue and the due time, so spurious wake-ups do no harm and an earlier
                // item is noticed.
                cv_.wait(lock);
                continue;
            }
            const auto due = queue_.top().due;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            Item it = queue_.top();
            queue_.pop();
            RelConn* to = to_;
            // Accept can make the stream send into the opposite pipe, whose thread may be doing
            // the same towards this one. Holding the lock across the call could leave both waiting
            // for each other.
            lock.unlock();
            if (to) to->Accept(it.kind, it.payload);
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::mt19937 rng_;
    const double loss_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
    std::uint64_t order_ = 0;
    RelConn* to_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

// Computed from the position alone, so the receiver can check any byte without keeping the 20 MiB
// sent: Pattern(1, 11) is 187.
std::uint8_t Pattern(std::size_t i, unsigned salt) {
    return static_cast<std::uint8_t>((i * 2654435761u + salt) >> 13);
}

TEST(RelConn, TwentyMiBBothWaysOverALossyLink) {
    constexpr std::size_t kSize = 20 * 1024 * 1024;
    LossyPipe ab(1, 0.05), ba(2, 0.05);
    {
        RelConn a(ab), b(ba);
        ab.Connect(&b);
        ba.Connect(&a);
        auto send = [](RelConn& c, unsigned salt) {
            base::Bytes chunk(64 * 1024);
            // 20 MiB is exactly 320 chunks of 64 KiB; a size that is not a multiple would send
            // more than the receiver reads.
            for (std::size_t off = 0; off < kSize; off += chunk.size()) {
                for (std::size_t i = 0; i < chunk.size(); ++i)
                    chunk[i] = Pattern(off + i, salt);
                ASSERT_TRUE(c.Write(chunk));
            }
            // Waits until the tail is acknowledged too, retransmissions included.
            EXPECT_TRUE(c.Flush(120s));
        };
        auto receive = [](RelConn& c, unsigned salt) {
            std::vector<std::uint8_t> buf(100000);
            std::size_t got = 0;
            while (got < kSize) {
                auto n = c.Read(buf);
                ASSERT_TRUE(n) << n.error().Message();
                for (std::size_t i = 0; i < *n; ++i) {
                    if (buf[i] != Pattern(got + i, salt)) {
                        FAIL() << "byte " << got + i << " differs";
                    }
                }
                got += *n;
            }
        };
        // Each stream is written and read at once on separate threads, so its data and its
        // acknowledgements share the same lossy direction.
        std::thread t1([&] { send(a, 11); });
        std::thread t2([&] { send(b, 22); });
        std::thread r1([&] { receive(b, 11); });
        std::thread r2([&] { receive(a, 22); });
        t1.join();
        t2.join();
        r1.join();
        r2.join();
        EXPECT_LE(a.PeakBufferedForTests(),
                  node::kRelReadyCap + (node::kRelHoldAhead + 1) * node::kRelSegmentData);
        // Both pipes stop before the inner scope destroys the streams, or a delivery thread could
        // call Accept on one that is gone. Anything the streams still send is dropped.
        ab.Stop();
        ba.Stop();
    }
}

}  // namespace
