// The back-ends against a real PulseAudio daemon of the test's own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/logcapture.h"
#include "node/sound/proto.h"
#include "sound/capture.h"
#include "sound/mixer.h"
#include "sound/player.h"
#include "support/pulse.h"
#include "support/xvfb.h"

namespace sound {
namespace {

using namespace std::chrono_literals;
using testing_support::PulseDaemon;
using testing_support::ToneS16;
using testing_support::ToneShare;

// A daemon with PULSE_SERVER pointing at it for the whole test.
struct Daemon {
    PulseDaemon pulse;
    testing_support::EnvVar server{"PULSE_SERVER", pulse.Server()};
};

// Plays a 997 Hz tone in 20 ms chunks while reading the capture at the same
// pace, for the given time; returns what the capture read. The pace keeps to
// the clock (a slow round is made up by the next), so that the player gets
// its sound as fast as it plays it and gaps come only from the sound path.
std::vector<std::uint8_t> playAndRecord(node::AudioPlayer& player, node::SoundCapture& cap,
                                        std::chrono::milliseconds length) {
    std::vector<std::uint8_t> got;
    long at = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto t = 0ms; t < length; t += 20ms) {
        player.Play(ToneS16(960, 2, 48000, 997, 0.5, at));
        at += 960;
        auto r = cap.Read();
        EXPECT_TRUE(r) << (r ? "" : r.error().Message());
        if (r) got.insert(got.end(), r->begin(), r->end());
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
    return got;
}

// A daemon just started takes a moment before its sink renders: plays
// silence and reads until the capture has delivered for a while.
void warmUp(node::AudioPlayer& player, node::SoundCapture& cap) {
    int flowing = 0;
    for (int i = 0; i < 1000 && flowing < 10; ++i) {
        player.Play(std::vector<std::uint8_t>(3840, 0));
        auto r = cap.Read();
        flowing = r && !r->empty() ? flowing + 1 : 0;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(flowing, 10);
}

// The part of pcm after its first half second, when the stream has settled.
std::vector<std::uint8_t> settled(const std::vector<std::uint8_t>& pcm) {
    const std::size_t skip = std::min<std::size_t>(pcm.size(), 48000 * 4 / 2);
    return {pcm.begin() + static_cast<std::ptrdiff_t>(skip), pcm.end()};
}

TEST(PulseSound, ToneThroughThePlayerComesBackFromTheMonitor) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    auto cap = OpenCapture();
    ASSERT_TRUE(cap) << cap.error().Message();
    EXPECT_EQ((*cap)->Format(), (node::AudioFormat{48000, 2, 16}));
    EXPECT_EQ((*cap)->Interval(), 20ms);
    auto player = OpenPlayer({48000, 2, 0}, 4);
    ASSERT_TRUE(player) << player.error().Message();
    warmUp(**player, **cap);
    const auto got = settled(playAndRecord(**player, **cap, 2s));
    ASSERT_GT(got.size(), 48000u);
    EXPECT_GT(ToneShare(got, 2, 48000, 997), 0.5);
    EXPECT_LT(ToneShare(got, 2, 48000, 1500), 0.05);

    // Quiet at volume 0: the monitor hears (almost) nothing of the tone.
    (*player)->SetVolume(0);
    const auto quiet = settled(playAndRecord(**player, **cap, 1500ms));
    EXPECT_LT(ToneShare(quiet, 2, 48000, 997), 0.05);
}

TEST(PulseSound, OneCaptureAtATime) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    auto first = OpenCapture();
    ASSERT_TRUE(first) << first.error().Message();
    auto second = OpenCapture();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), "захват звука уже идёт");
    (*first)->Close();
    (*first)->Close();
    auto r = (*first)->Read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "захват звука уже закрыт");
    auto third = OpenCapture();
    EXPECT_TRUE(third) << third.error().Message();
}

TEST(PulseSound, UnreadSoundOverflowsTheRingAndIsReported) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    nodetest::LogCapture log;
    auto cap = OpenCapture();
    ASSERT_TRUE(cap) << cap.error().Message();
    auto player = OpenPlayer({48000, 2, 16}, 16);
    ASSERT_TRUE(player);
    warmUp(**player, **cap);
    // Sound keeps arriving while nobody reads for over a second.
    for (int i = 0; i < 60; ++i) {
        (*player)->Play(ToneS16(960, 2, 48000, 997, 0.5, 960L * i));
        std::this_thread::sleep_for(20ms);
    }
    auto r = (*cap)->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 48000u);  // the ring's 250 ms, the newest
    bool reported = false;
    for (const auto& line : log.Lines()) {
        if (line.starts_with("Звук: не успели забрать накопленное, потеряно кадров: "))
            reported = true;
    }
    EXPECT_TRUE(reported);
}

// Without a server the host cannot give its sound (the viewer is told so;
// the host's log gets why) and the viewer has no output to play on.
TEST(PulseSound, NoServer) {
    testing_support::TempDir dir;
    testing_support::EnvVar server{"PULSE_SERVER", "unix:" + dir.path() + "/none"};
    nodetest::LogCapture log;
    auto cap = OpenCapture();
    ASSERT_FALSE(cap);
    EXPECT_TRUE(base::Is(cap.error(), node::kSoundUnsupported)) << cap.error().Message();
    EXPECT_EQ(node::audioRefusal(cap.error()), "тот компьютер не умеет отдавать свой звук");
    EXPECT_NE(cap.error().Message().find("звуковой сервер PulseAudio недоступен: "),
              std::string::npos)
        << cap.error().Message();
    auto player = OpenPlayer({48000, 2, 16}, 4);
    ASSERT_FALSE(player);
    EXPECT_TRUE(base::Is(player.error(), node::kSoundNoOutput));
    EXPECT_EQ(player.error().Message(), "в системе нет устройства вывода звука");
    EXPECT_TRUE(log.Contains("Звук: вывода нет — звуковой сервер PulseAudio недоступен: "))
        << testing::PrintToString(log.Lines());
    PulseMixer mixer;
    EXPECT_EQ(mixer.Level(), node::Volume{});
    EXPECT_EQ(mixer.SetLevel(50), node::Volume{});
    EXPECT_EQ(mixer.SetMuted(-1), node::Volume{});
}

// A server that takes the connection and never says a word: opening the
// capture gives up at its own bound, every time, and leaves no capture
// running.
TEST(PulseSound, SilentServerBoundsTheCaptureStart) {
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/native";
    const int ln = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ln, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(ln, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(ln, 8), 0);
    std::atomic<bool> done{false};
    std::vector<int> held;
    std::thread acceptor([&] {
        while (!done) {
            pollfd pfd{ln, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            const int c = ::accept4(ln, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) held.push_back(c);  // read nothing, answer nothing
        }
    });
    {
        testing_support::EnvVar server{"PULSE_SERVER", "unix:" + path};
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            auto cap = OpenCapture({.Server = 300ms, .Stream = 300ms});
            ASSERT_FALSE(cap);
            EXPECT_EQ(cap.error().Message(), "система не ответила, что можно записывать");
            EXPECT_FALSE(base::Is(cap.error(), node::kSoundUnsupported));
        }
    }
    done = true;
    acceptor.join();
    EXPECT_FALSE(held.empty()) << "the server was asked";
    for (const int c : held)
        ::close(c);
    ::close(ln);
}

TEST(PulsePlayer, FormatsAndSlots) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    struct Case {
        node::AudioFormat f;
        std::string err;
    } cases[] = {
        {{44100, 2, 0}, ""},
        {{8000, 1, 16}, ""},
        {{7999, 2, 16}, "непонятная частота звука: 7999 Гц"},
        {{192001, 2, 16}, "непонятная частота звука: 192001 Гц"},
        {{48000, 9, 16}, "непонятное число каналов: 9"},
        {{48000, 0, 16}, "непонятное число каналов: 0"},
        {{48000, 2, 24}, "играть умеем только шестнадцать бит на отсчёт, обещано 24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f.Rate);
        auto p = OpenPlayer(c.f, 4);
        if (c.err.empty()) {
            EXPECT_TRUE(p) << p.error().Message();
        } else {
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error().Message(), c.err);
        }
    }
}

TEST(PulsePlayer, WritesWhatFitsInFreeSlotsAndDropsTheRest) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    nodetest::LogCapture log;
    auto p = OpenPulsePlayer({48000, 2, 16}, 4);
    ASSERT_TRUE(p) << p.error().Message();
    (*p)->Play(std::vector<std::uint8_t>(100000, 0));
    PlayerStats st = (*p)->Stats();
    EXPECT_EQ(st.Queued, 76800);
    EXPECT_EQ(st.Dropped, 23200);
    EXPECT_EQ(st.Busy, 4);
    EXPECT_TRUE(log.Has("Звук: играем 48000 Гц, каналов 2, запас 4 буферов"));
    EXPECT_TRUE(log.Has("Звук: не успеваем проигрывать, выброшено 121ms звука (запас 4 буферов)"));
    // As the server plays, slots come free again.
    std::int64_t queued = st.Queued;
    for (int i = 0; i < 200 && queued == st.Queued; ++i) {
        std::this_thread::sleep_for(20ms);
        (*p)->Play(std::vector<std::uint8_t>(3840, 0));
        queued = (*p)->Stats().Queued;
    }
    EXPECT_GT(queued, st.Queued);
    (*p)->Close();
    (*p)->Close();
    (*p)->Play(std::vector<std::uint8_t>(3840, 0));
    (*p)->SetVolume(10);
}

TEST(PulsePlayer, OddLengthChunkLeavesThePlayerPlaying) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    auto p = OpenPulsePlayer({48000, 2, 16}, 16);
    ASSERT_TRUE(p);
    (*p)->Play(std::vector<std::uint8_t>(3841, 0));
    (*p)->Play(std::vector<std::uint8_t>(3843, 0));
    (*p)->Play(std::vector<std::uint8_t>(3840, 0));
    const PlayerStats st = (*p)->Stats();
    EXPECT_EQ(st.LastError, 0);
    EXPECT_EQ(st.Queued, 3 * 3840);
    EXPECT_EQ(st.Dropped, 4);
}

TEST(PulsePlayer, BacklogFromTheStartDoesNotStayInTheDelay) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    auto p = OpenPulsePlayer({48000, 2, 16}, 16);
    ASSERT_TRUE(p) << p.error().Message();
    // 200 ms at once, as a stream's first chunks come when they waited
    // while the player was being opened; then one 20 ms chunk per 20 ms.
    constexpr std::size_t kChunk = 3840;
    for (int i = 0; i < 10; ++i)
        (*p)->Play(std::vector<std::uint8_t>(kChunk, 0));
    PlayerStats st = (*p)->Stats();
    ASSERT_EQ(st.Queued, std::int64_t{10 * kChunk});
    // Sound arrives no faster than it plays, so without the skip the queue
    // would hold the backlog (less what a stall drained) for good. With it
    // the queue comes down to its reserve of a few tens of milliseconds.
    constexpr std::int64_t kFewTens = 48000 * 4 * 40 / 1000;
    auto next = std::chrono::steady_clock::now();
    const auto until = next + 20s;
    while (std::chrono::steady_clock::now() < until) {
        next += 20ms;
        std::this_thread::sleep_until(next);
        (*p)->Play(std::vector<std::uint8_t>(kChunk, 0));
        st = (*p)->Stats();
        if (st.Skipped > 0 && st.Waiting <= kFewTens) break;
    }
    EXPECT_GT(st.Skipped, 0);
    EXPECT_LE(st.Waiting, kFewTens);
    EXPECT_EQ(st.Skipped % 4, 0);  // whole frames
    EXPECT_EQ(st.LastError, 0);
}

// The index of the sink a player's stream plays on, from pactl's list.
std::optional<std::string> sinkOfOnlyInput(const PulseDaemon& pulse) {
    auto out = pulse.Pactl({"list", "short", "sink-inputs"});
    if (!out) return std::nullopt;
    std::vector<std::string> fields;
    std::string line = out->substr(0, out->find('\n'));
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    if (fields.size() < 2) return std::nullopt;
    return fields[1];
}

std::string sinkIndex(const PulseDaemon& pulse, const std::string& name) {
    auto out = pulse.Pactl({"list", "short", "sinks"});
    if (!out) return "";
    std::size_t at = 0;
    while (at < out->size()) {
        const std::size_t end = out->find('\n', at);
        const std::string line = out->substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos &&
            line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) == name) {
            return line.substr(0, tab);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

TEST(PulseSound, DefaultSinkSwitchedOrUnloadedMidStream) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    nodetest::LogCapture log;
    auto module = d.pulse.Pactl({"load-module", "module-null-sink", "sink_name=M", "rate=48000"});
    ASSERT_TRUE(module);
    const std::string moduleID = module->substr(0, module->find('\n'));
    auto cap = OpenCapture();
    ASSERT_TRUE(cap);
    auto p = OpenPulsePlayer({48000, 2, 16}, 16);
    ASSERT_TRUE(p);
    warmUp(**p, **cap);
    (*p)->Play(ToneS16(960, 2, 48000, 997, 0.5));
    ASSERT_EQ(sinkOfOnlyInput(d.pulse), sinkIndex(d.pulse, "N"));

    ASSERT_TRUE(d.pulse.Pactl({"set-default-sink", "M"}));
    // The capture ends after its buffered sound; the player moves on its
    // next write.
    std::optional<base::Error> ended;
    for (int i = 0; i < 250 && !ended; ++i) {
        auto r = (*cap)->Read();
        if (!r) ended = r.error();
        (*p)->Play(ToneS16(960, 2, 48000, 997, 0.5));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Message(), "устройство вывода сменилось");
    EXPECT_EQ((*p)->Stats().Rebuilds, 1);
    EXPECT_EQ((*p)->Stats().LastError, 0);
    EXPECT_EQ(sinkOfOnlyInput(d.pulse), sinkIndex(d.pulse, "M"));
    EXPECT_TRUE(log.Has("Звук: устройство вывода сменилось — очередь открыта заново (раз 1)"));

    // A new capture follows the new sink and hears the player there.
    (*cap)->Close();
    auto again = OpenCapture();
    ASSERT_TRUE(again) << again.error().Message();
    warmUp(**p, **again);
    const auto got = settled(playAndRecord(**p, **again, 1500ms));
    EXPECT_GT(ToneShare(got, 2, 48000, 997), 0.5);

    // The default sink goes away: the server falls back to N, and sound
    // goes on there.
    ASSERT_TRUE(d.pulse.Pactl({"unload-module", moduleID}));
    std::optional<base::Error> lost;
    for (int i = 0; i < 250 && !lost; ++i) {
        auto r = (*again)->Read();
        if (!r) lost = r.error();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(lost);
    (*again)->Close();
    for (int i = 0; i < 250 && sinkOfOnlyInput(d.pulse) != sinkIndex(d.pulse, "N"); ++i) {
        (*p)->Play(ToneS16(960, 2, 48000, 997, 0.5));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(sinkOfOnlyInput(d.pulse), sinkIndex(d.pulse, "N"));
    EXPECT_EQ((*p)->Stats().LastError, 0);
    auto third = OpenCapture();
    ASSERT_TRUE(third) << third.error().Message();
    warmUp(**p, **third);
    const auto back = settled(playAndRecord(**p, **third, 1500ms));
    EXPECT_GT(ToneShare(back, 2, 48000, 997), 0.5);
}

TEST(PulseSound, ServerGoneEndsTheCaptureAndFailsThePlayer) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    nodetest::LogCapture log;
    auto cap = OpenCapture();
    ASSERT_TRUE(cap) << cap.error().Message();
    auto p = OpenPulsePlayer({48000, 2, 16}, 16);
    ASSERT_TRUE(p) << p.error().Message();
    warmUp(**p, **cap);
    d.pulse.Stop();
    // Both notice on their own calls; neither waits for the server.
    std::optional<base::Error> ended;
    for (int i = 0; i < 250 && !ended; ++i) {
        auto r = (*cap)->Read();
        if (!r) ended = r.error();
        (*p)->Play(std::vector<std::uint8_t>(3840, 0));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->Message().empty());
    EXPECT_NE((*p)->Stats().LastError, 0);
    EXPECT_TRUE(log.Has("Звук: устройство вывода отказало (код " +
                        std::to_string((*p)->Stats().LastError) +
                        ") — проверьте, не пропало ли устройство по умолчанию"));
    (*cap)->Close();
    (*p)->Close();
}

TEST(PulseMixer, LevelsAndMute) {
    Daemon d;
    ASSERT_TRUE(d.pulse.Ok());
    PulseMixer mixer;
    EXPECT_EQ(mixer.SetMuted(1), (node::Volume{100, true, true}));
    // Turning up a muted sink unmutes it.
    EXPECT_EQ(mixer.SetLevel(30), (node::Volume{30, false, true}));
    EXPECT_EQ(mixer.SetMuted(1), (node::Volume{30, true, true}));
    // 0 leaves mute alone.
    EXPECT_EQ(mixer.SetLevel(0), (node::Volume{0, true, true}));
    EXPECT_EQ(mixer.SetMuted(0), (node::Volume{0, false, true}));
    EXPECT_EQ(mixer.SetMuted(-1), (node::Volume{0, true, true}));
    EXPECT_EQ(mixer.SetMuted(-1), (node::Volume{0, false, true}));
    EXPECT_EQ(mixer.SetLevel(250), (node::Volume{100, false, true}));
    // The level is the mean of the channels'.
    ASSERT_TRUE(d.pulse.Pactl({"set-sink-volume", "N", "40%", "60%"}));
    EXPECT_EQ(mixer.Level(), (node::Volume{50, false, true}));
    ASSERT_TRUE(d.pulse.Pactl({"set-sink-volume", "N", "150%"}));
    EXPECT_EQ(mixer.Level(), (node::Volume{100, false, true}));
    auto info = d.pulse.Pactl({"get-sink-mute", "N"});
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("no"), std::string::npos);
}

}  // namespace
}  // namespace sound
