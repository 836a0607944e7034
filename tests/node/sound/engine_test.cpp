// The streaming engine with a fake source and a gated connection, the rate
// decision window by window, and the recovering source on a fake clock.
#include "node/sound/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "node/gateconn.h"
#include "node/logcapture.h"
#include "node/sound/soundfakes.h"

namespace {

using namespace std::chrono_literals;

// Reads numbered 1..limit (one stereo frame holding the number), then empty
// reads, then (once told) an error.
class NumberSource final : public node::audioSource {
  public:
    NumberSource(int limit, std::chrono::nanoseconds every) : limit_(limit), every_(every) {}
    std::chrono::nanoseconds Interval() override { return every_; }
    base::Result<std::vector<std::uint8_t>> Read() override {
        if (end_) return base::Fail("источник кончился");
        // With limit 0 the source has no sound from the start, which is how the silence test gets
        // a stream of empty reads. Past the limit the counter stands still, so Count() never
        // exceeds limit.
        if (n_ >= limit_) return std::vector<std::uint8_t>{};
        // The number goes into the left sample, low byte first, and the right sample stays zero:
        // read 300 becomes 44, 1, 0, 0. The counter is atomic because the test thread polls
        // Count() while the engine thread reads.
        const int v = ++n_;
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v),
                                         static_cast<std::uint8_t>(v >> 8), 0, 0};
    }
    int Count() const { return n_; }
    void End() { end_ = true; }

  private:
    const int limit_;
    const std::chrono::nanoseconds every_;
    std::atomic<int> n_{0};
    std::atomic<bool> end_{false};
};

// A chunk on the wire is a four-byte length and the payload, so one stereo frame makes 8 bytes and
// its number sits in bytes 4 and 5. Another size gives -1, for example a stereo silence of 4 + 16
// bytes, so silence can't pass for a read.
int numberOf(const base::Bytes& chunk) {
    return chunk.size() == 8 ? chunk[4] | (chunk[5] << 8) : -1;
}

// Rate and sample size are the same in the three plans; they differ in the codec and in one or two
// channels on the wire, which is what sets the payload sizes expected below.
const node::audioPlan kLocal{"pcm", {48000, 2, 16}, 2};
const node::audioPlan kMono{"pcm", {48000, 1, 16}, 2};
const node::audioPlan kADPCM{"adpcm", {48000, 1, 16}, 2};

// Of 100 reads the first is stuck in a write, the newest 25 (76 to 100) are kept, and the 74
// between them (2 to 75) are dropped: 1 + 74 + 25 = 100.
TEST(AudioEngine, StallKeepsTheNewestReadsAndSendsThemFirst) {
    nodetest::LogCapture log;
    nodetest::GateConn conn;
    conn.Hold();
    NumberSource src(100, 1ms);
    std::thread engine([&] { node::streamAudio(conn, src, kLocal); });
    ASSERT_TRUE(conn.WaitBlocked());  // read 1 waits at the gate
    // Polls for about 10 s at most, so an engine that stops reading while a write is blocked fails
    // the check below instead of hanging the test.
    for (int i = 0; i < 2000 && src.Count() < 100; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(src.Count(), 100);
    // Exactly enough permits for the blocked write and the 25 kept reads. Whatever the engine may
    // want to send after them stays at the gate and out of written.
    conn.Let(26);
    for (int i = 0; i < 2000 && conn.Written().size() < 26; ++i)
        std::this_thread::sleep_for(5ms);
    // Ending the source gives the log line about the capture, failing the writes gives the one
    // about the broken connection. Both must happen before join(), which waits for streamAudio to
    // return.
    src.End();
    conn.FailWrites(base::Error("закрыто"));
    engine.join();

    const auto written = conn.Written();
    ASSERT_EQ(written.size(), 26u);
    EXPECT_EQ(numberOf(written[0]), 1);
    // Oldest first among the kept reads: index 1 holds 76 and index 25 holds 100. A queue that
    // dropped the newest reads instead would show 2 here.
    for (int i = 1; i < 26; ++i)
        EXPECT_EQ(numberOf(written[static_cast<std::size_t>(i)]), 75 + i) << i;
    EXPECT_EQ(written[0][3], 4);  // the length: one frame
    // At 1 ms per read, 74 lost chunks are 74 ms, which the log gives as 70ms.
    EXPECT_TRUE(log.Has("Звук: связь оборвалась, всего выброшено кусков: 74 (примерно 70ms звука)"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Has("Звук: захват остановлен (источник кончился)"));
}

// The payloads stand for four frames in each format: 4 x 2 channels x 2 bytes = 16, 4 x 1 x 2 = 8,
// and for ADPCM a four-byte block header plus four samples of four bits, 4 + 2 = 6.
TEST(AudioEngine, SilenceAfterTheKeepAlive) {
    struct Case {
        std::string name;
        node::audioPlan plan;
        std::size_t payload;
    } cases[] = {
        {"local stereo", kLocal, 16},
        {"mono", kMono, 8},
        {"adpcm", kADPCM, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nodetest::GateConn conn;
        NumberSource src(0, 1ms);
        node::AudioTimes t;
        // Short enough for two silences to arrive quickly, yet many times the 1 ms read interval.
        // The empty reads in between must not count as sound, or no silence would come.
        t.KeepAlive = 30ms;
        std::thread engine([&] { node::streamAudio(conn, src, c.plan, t); });
        // Two chunks are awaited, not one, to show that the silence repeats while the source stays
        // empty.
        for (int i = 0; i < 2000 && conn.Written().size() < 2; ++i)
            std::this_thread::sleep_for(5ms);
        src.End();
        engine.join();
        const auto written = conn.Written();
        ASSERT_GE(written.size(), 2u);
        for (const auto& w : written) {
            ASSERT_EQ(w.size(), 4 + c.payload);
            // The length is sent high byte first, so its last byte holds the whole value for
            // payloads this small.
            EXPECT_EQ(w[3], c.payload);
            // Only PCM silence is compared with zeros: an ADPCM block carries its decimation in
            // the header, and that byte is not zero even when the sound is silent.
            if (c.plan.Codec == "pcm") {
                EXPECT_EQ(base::Bytes(w.begin() + 4, w.end()), base::Bytes(c.payload, 0));
            }
        }
    }
}

TEST(AudioEngine, SteadySoundSendsNoSilence) {
    nodetest::GateConn conn;
    NumberSource src(1000000, 2ms);
    node::AudioTimes t;
    // Reads come every 2 ms, far inside the keep-alive, so a silence here would mean that the
    // engine's timer isn't put off by sound.
    t.KeepAlive = 5s;
    std::thread engine([&] { node::streamAudio(conn, src, kLocal, t); });
    for (int i = 0; i < 2000 && conn.Written().size() < 200; ++i)
        std::this_thread::sleep_for(5ms);
    src.End();
    engine.join();
    const auto written = conn.Written();
    ASSERT_GE(written.size(), 200u);
    // Every chunk is a read (one frame), none a 16-byte silence.
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].size(), 8u) << i;
        EXPECT_GT(numberOf(written[i]), 0) << i;
    }
}

// The table fixes the rules for one window: 25 or more losses halve the rate, 24 do not, two quiet
// windows in a row bring the full rate back, and a single loss starts that count again. Without
// ADPCM the rate never changes, only the loss is logged.
TEST(AudioEngine, RateDecisionsByWindow) {
    struct Case {
        std::string name;
        // Both states read {Decimation, Quiet}: {2, 1} is half the rate with one quiet window
        // behind it.
        node::rateState before;
        std::int64_t lost;
        bool adpcm;
        node::rateState after;
        std::vector<std::string> logs;
    } cases[] = {
        {"25 lost halve",
         {1, 0},
         25,
         true,
         {2, 0},
         {"Звук: канал не тянет, выброшено кусков: 25 (примерно 500ms звука)",
          "Звук: перешли на половинную частоту, чтобы поток проходил"}},
        {"24 lost stay",
         {1, 0},
         24,
         true,
         {1, 0},
         {"Звук: канал не тянет, выброшено кусков: 24 (примерно 480ms звука)"}},
        {"halved stays halved",
         {2, 1},
         30,
         true,
         {2, 0},
         {"Звук: канал не тянет, выброшено кусков: 30 (примерно 600ms звука)"}},
        {"first quiet window", {2, 0}, 0, true, {2, 1}, {}},
        {"second quiet window reverts",
         {2, 1},
         0,
         true,
         {1, 0},
         {"Звук: канал справляется — вернули полную частоту"}},
        {"one loss restarts the count",
         {2, 1},
         1,
         true,
         {2, 0},
         {"Звук: канал не тянет, выброшено кусков: 1 (примерно 20ms звука)"}},
        {"quiet at full rate", {1, 0}, 0, true, {1, 0}, {}},
        {"pcm never changes",
         {1, 0},
         60,
         false,
         {1, 0},
         {"Звук: канал не тянет, выброшено кусков: 60 (примерно 1.2s звука)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, since the whole list of lines is compared and leftovers
        // from the case before would break it.
        nodetest::LogCapture log;
        node::rateState st = c.before;
        // The state is changed in place. The last argument is the length of one chunk, from which
        // the log gets its duration: 25 x 20 ms = 500ms, 60 x 20 ms = 1.2s.
        node::evaluateWindow(st, c.lost, c.adpcm, 20ms);
        EXPECT_EQ(st.Decimation, c.after.Decimation);
        EXPECT_EQ(st.Quiet, c.after.Quiet);
        // Comparing the full list also proves the quiet cases: an empty list means that nothing at
        // all was logged.
        EXPECT_EQ(log.Lines(), c.logs);
    }
}

TEST(AudioEngine, HalvedRateReachesTheWire) {
    // Losses in the first window: the ADPCM blocks then come at decimation 2.
    nodetest::LogCapture log;
    nodetest::GateConn conn;
    conn.Hold();
    class ToneSource final : public node::audioSource {
      public:
        // Each read holds 20 ms of sound but comes after 1 ms, so losses pile up fast while the
        // gate is closed.
        std::chrono::nanoseconds Interval() override { return 1ms; }
        base::Result<std::vector<std::uint8_t>> Read() override {
            if (end) return base::Fail("конец");
            return soundtest::Ramp(960, 2);
        }
        // Set by the test thread while the engine thread reads, hence atomic.
        std::atomic<bool> end{false};
    } src;
    node::AudioTimes t;
    // A short window brings the first rate decision soon. It also means that the full rate may
    // return after two quiet windows, about 400 ms.
    t.Window = 200ms;
    std::thread engine([&] { node::streamAudio(conn, src, kADPCM, t); });
    ASSERT_TRUE(conn.WaitBlocked());
    std::this_thread::sleep_for(400ms);  // well over 25 reads lost meanwhile
    conn.Let(1000000);
    for (int i = 0;
         i < 2000 && !log.Has("Звук: перешли на половинную частоту, чтобы поток проходил"); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // Counted once the switch is logged, so that the blocks looked at below are the later ones.
    const std::size_t before = conn.Written().size();
    for (int i = 0; i < 2000 && conn.Written().size() < before + 3; ++i)
        std::this_thread::sleep_for(5ms);
    src.end = true;
    engine.join();
    const auto written = conn.Written();
    ASSERT_GE(written.size(), before + 3);
    // Byte 3 of the ADPCM block, after the four length bytes, is the decimation. The first block
    // was already waiting at the gate before a window had ended, so it must still be at the full
    // rate.
    EXPECT_EQ(written[0][4 + 3], 1);
    // One halved block is enough. Asking it of each later block would be wrong, because with the
    // gate open the losses stop and the rate may go back up.
    bool halved = false;
    for (std::size_t i = before; i < written.size(); ++i) {
        // 960 frames at decimation 2 leave 480 mono samples, at four bits each 240 bytes, plus the
        // four-byte block header: 244.
        if (written[i].size() == 4 + 244 && written[i][4 + 3] == 2) halved = true;
    }
    EXPECT_TRUE(halved);
}

// A clock the test moves.
struct FakeClock {
    node::Time now{};
    // The returned clock points at this object, so a FakeClock must outlive the source that uses
    // it; the tests declare it first for that reason.
    node::Clock fn() {
        return [this] { return now; };
    }
};

TEST(SteadySource, CaptureBackWithinASecondKeepsTheStream) {
    nodetest::LogCapture log;
    FakeClock clock;
    std::atomic<bool> present{false};
    int opens = 0;
    auto first = std::make_unique<soundtest::FakeCapture>();
    // The source takes ownership of the capture below. The raw pointer is used only before the
    // failure, since the source may drop the capture once it has failed.
    soundtest::FakeCapture* cap = first.get();
    node::steadySource src(
        [&]() -> base::Result<std::unique_ptr<node::SoundCapture>> {
            // Counts the tries, failed ones included, which is how the test sees the spacing
            // between them.
            ++opens;
            if (!present) return base::Fail("нет устройства");
            return std::make_unique<soundtest::FakeCapture>();
        },
        std::move(first), {}, clock.fn());
    EXPECT_EQ(src.Interval(), 20ms);
    auto r = src.Read();
    ASSERT_TRUE(r);
    // 48000 / 50 = 960 frames of two channels and two bytes: 3840.
    EXPECT_EQ(r->size(), 3840u);
    cap->FailNext();
    r = src.Read();  // the failure: nothing, no error
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(
        log.Has("Звук: захват прервался (устройство пропало) — переспрашиваем устройство вывода"));
    // Reopened at once, then every 200 ms.
    for (int i = 0; i < 5; ++i) {
        r = src.Read();
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
        r = src.Read();  // before the next try: no open
        ASSERT_TRUE(r);
        clock.now += 200ms;
    }
    EXPECT_EQ(opens, 5);
    present = true;
    // The clock stands at 1 s and the sixth try succeeds, hence "1s" in the log. The read that
    // reopens the device still returns nothing; sound comes with the next one.
    r = src.Read();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(opens, 6);
    EXPECT_TRUE(log.Has("Звук: устройство вывода вернулось через 1s, поток не прерывался"));
    r = src.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 3840u);
    src.Close();
    // Closing twice must be harmless, and a read after it ends with the source's own error, not
    // with an empty read that would look like a pause.
    src.Close();
    r = src.Read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "захват звука закрыт");
}

TEST(SteadySource, GivesUpAfterFiveSecondsOrOnAnotherFormat) {
    FakeClock clock;
    auto first = std::make_unique<soundtest::FakeCapture>();
    soundtest::FakeCapture* cap = first.get();
    // Rate 0 makes the open hook fail, as if the device were still missing.
    node::AudioFormat reopened{0, 0, 0};
    node::steadySource src(
        [&]() -> base::Result<std::unique_ptr<node::SoundCapture>> {
            if (reopened.Rate == 0) return base::Fail("нет устройства");
            return std::make_unique<soundtest::FakeCapture>(reopened);
        },
        std::move(first), {}, clock.fn());
    cap->FailNext();
    ASSERT_TRUE(src.Read());
    // The reads fall at 0 to 4.8 s after the failure and must all succeed; the loop leaves the
    // clock at exactly 5 s.
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(src.Read()) << i;
        clock.now += 200ms;
    }
    clock.now += 1ms;  // just over 5 s
    auto r = src.Read();
    ASSERT_FALSE(r);
    // The message carries the reason of the failed open, and the error itself stays reachable
    // through Cause().
    EXPECT_EQ(r.error().Message(), "устройство вывода не вернулось за 5s: нет устройства");
    ASSERT_NE(r.error().Cause(), nullptr);

    auto second = std::make_unique<soundtest::FakeCapture>();
    soundtest::FakeCapture* cap2 = second.get();
    // A device is there at once, but at 44100 Hz. The stream has already promised 48000 Hz, so the
    // source must end with an error at the first reopen, without using up the 5 s.
    node::steadySource other(
        [&]() -> base::Result<std::unique_ptr<node::SoundCapture>> {
            return std::make_unique<soundtest::FakeCapture>(node::AudioFormat{44100, 2, 16});
        },
        std::move(second), {}, clock.fn());
    cap2->FailNext();
    ASSERT_TRUE(other.Read());
    r = other.Read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "устройство сменилось на другое (было 48000 Гц/2 кан., стало 44100 Гц/2 кан.)");
}

}  // namespace
