// The host's system sound at a viewer, process against process: `zelmoran
// -serve` in network namespace A on a private Xvfb with PulseAudio daemon A,
// and the viewer's sound link in this test on daemon B. A tone played into
// A's sink must come out of B's: directly as PCM, and through the test relay
// as ADPCM. The host restarts under a running link, and the viewer's volume
// commands change A's sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "base/runner.h"
#include "node/dial/link.h"
#include "node/dial/target.h"
#include "node/hostenv.h"
#include "node/logcapture.h"
#include "node/settings.h"
#include "node/sound/sessionsound.h"
#include "proto/handshake.h"
#include "sound/capture.h"
#include "sound/player.h"
#include "support/netns.h"
#include "support/pulse.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;
using testing_support::PulseDaemon;

const std::string kPassword = "correct horse battery staple";
const std::string kRelay = "127.0.0.1:18890";
const std::int64_t kNumber = 123456789;

// The format and slots of every player the link opened.
struct Opened {
    std::mutex mu;
    std::vector<std::pair<node::AudioFormat, int>> players;
    std::optional<std::pair<node::AudioFormat, int>> Last() {
        std::lock_guard lock(mu);
        if (players.empty()) return std::nullopt;
        return players.back();
    }
};

class SoundE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "no Xvfb";
        if (!ns_.Ok()) GTEST_SKIP() << "no network namespaces: " << ns_.Error();
        ASSERT_TRUE(a_.Ok() && b_.Ok());
        // The host: a password (the relay needs one) and the test relay.
        node::HostEnv env;
        env.Shared()->UseSettings(hostHome_ / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Relay = kRelay;
        node::SetPassword(s, kPassword);
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
        ASSERT_TRUE(env.EnsureIdentity());
        id_ = env.HostIdentity()->ID;
        const std::string state = hostHome_ / "relay.state";
        { std::ofstream(state) << id_ << " " << kNumber << "\n"; }
        std::thread([&] {
            ASSERT_TRUE(ns_.EnterThread(NetnsPair::A));
            relay_ = std::make_unique<testing_support::RelayProcess>(
                TEST_RELAY, testing_support::RelayProcess::Options{18890, state});
        }).join();
        ASSERT_TRUE(relay_ && relay_->Ok());
        // The tone into A's sink, for the whole test.
        tone_ = hostHome_ / "tone.raw";
        const auto pcm = testing_support::ToneS16(48000 * 120, 2, 48000, 997, 0.5);
        std::ofstream(tone_, std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm.data()),
                   static_cast<std::streamsize>(pcm.size()));
        std::vector<std::string> args = {"pacat",          "-s",           a_.Server(),    "--raw",
                                         "--format=s16le", "--rate=48000", "--channels=2", tone_};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pacat_ = ::fork();
        if (pacat_ == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ASSERT_GT(StartHost(), 0);
    }
    void TearDown() override {
        StopHost();
        if (pacat_ > 0) {
            ::kill(pacat_, SIGTERM);
            ::waitpid(pacat_, nullptr, 0);
        }
    }

    pid_t StartHost() {
        host_ = ns_.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                          {"HOME=" + hostHome_.path(), "XDG_CONFIG_HOME=" + hostHome_ / ".config",
                           "XDG_STATE_HOME=" + hostHome_ / ".state", "DISPLAY=" + xvfb_.name(),
                           "PULSE_SERVER=" + a_.Server()});
        return host_;
    }
    void StopHost() {
        if (host_ > 0) {
            ::kill(host_, SIGTERM);
            ::waitpid(host_, nullptr, 0);
            host_ = -1;
        }
    }

    // The host's route: at host (empty: through the relay, by number).
    node::LinkRoute Route(const std::string& host, std::int64_t number) const {
        return {.Host = host, .Relay = kRelay, .ID = id_, .Num = number};
    }
    // A dialler of the host's service along route, through a link of its own.
    static node::SoundDial Dial(node::LinkRoute route,
                                node::HostService service = node::HostService::Audio) {
        return
            [route = std::move(route), service,
             link = std::make_shared<node::Link>()]() -> base::Result<std::unique_ptr<base::Conn>> {
                auto c = link->Open(route, service, kPassword);
                if (!c) return base::Fail(c.error());
                return std::unique_ptr<base::Conn>(std::move(*c));
            };
    }

    node::OpenPlayerFunc Recording() {
        return [this](node::AudioFormat f, int slots) {
            {
                std::lock_guard lock(opened_.mu);
                opened_.players.emplace_back(f, slots);
            }
            return sound::OpenPlayer(f, slots);
        };
    }

    // Reads B's monitor until the last half second holds the tone (or, for
    // tone false, is free of it), for at most limit; true when it came.
    static bool Hear(node::SoundCapture& cap, bool tone, std::chrono::seconds limit) {
        std::vector<std::uint8_t> recent;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto r = cap.Read();
            if (!r) return false;
            recent.insert(recent.end(), r->begin(), r->end());
            constexpr std::size_t kHalf = 48000 * 4 / 2;
            if (recent.size() > kHalf) {
                recent.erase(recent.begin(), recent.end() - kHalf);
                const double share = testing_support::ToneShare(recent, 2, 48000, 997);
                if (tone ? share > 0.5 : share < 0.05) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    testing_support::Xvfb xvfb_;
    NetnsPair ns_;
    PulseDaemon a_, b_;
    testing_support::TempDir hostHome_;
    std::string id_, tone_;
    std::unique_ptr<testing_support::RelayProcess> relay_;
    pid_t pacat_ = -1, host_ = -1;
    Opened opened_;
};

TEST_F(SoundE2E, ToneReachesTheViewerDirectlyAndThroughTheRelay) {
    testing_support::EnvVar server("PULSE_SERVER", b_.Server());
    nodetest::LogCapture log;
    auto cap = sound::OpenCapture();
    ASSERT_TRUE(cap) << cap.error().Message();
    auto link = std::make_shared<node::LinkedSessionSound>(Recording());

    // Directly, from B across the veth pair: PCM.
    std::thread([&] {
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::B));
        const node::LinkRoute route = Route(NetnsPair::kAddr[0], 0);
        for (int i = 0; i < 100; ++i) {
            if (link->StartWith(route, Dial(route))) break;
            link->Stop();
            std::this_thread::sleep_for(200ms);
        }
    }).join();
    EXPECT_TRUE(Hear(**cap, true, 30s));
    ASSERT_TRUE(opened_.Last());
    EXPECT_EQ(opened_.Last()->first, (node::AudioFormat{48000, 2, 16}));
    EXPECT_EQ(opened_.Last()->second, 4);

    // The host restarts under the running link: one line, and sound again.
    StopHost();
    EXPECT_TRUE(Hear(**cap, false, 30s));
    ASSERT_GT(StartHost(), 0);
    EXPECT_TRUE(Hear(**cap, true, 60s));
    int broken = 0;
    for (const auto& l : log.Lines()) {
        if (l.starts_with("Звук: приём прервался (")) ++broken;
    }
    EXPECT_EQ(broken, 1) << ::testing::PrintToString(log.Lines());
    link->Stop();
    EXPECT_TRUE(Hear(**cap, false, 30s));

    // Through the relay, from A: ADPCM, mono.
    std::thread([&] {
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::A));
        for (int i = 0; i < 150; ++i) {
            const node::LinkRoute route = Route("", kNumber);
            if (link->StartWith(route, Dial(route))) break;
            link->Stop();
            std::this_thread::sleep_for(200ms);
        }
    }).join();
    EXPECT_TRUE(Hear(**cap, true, 30s));
    ASSERT_TRUE(opened_.Last());
    EXPECT_EQ(opened_.Last()->first, (node::AudioFormat{48000, 1, 16}));
    EXPECT_EQ(opened_.Last()->second, 16);
    link->Stop();
}

TEST_F(SoundE2E, VolumeCommandsChangeTheHostsSink) {
    std::string out;
    std::thread([&] {
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::B));
        const auto dial = Dial(Route(NetnsPair::kAddr[0], 0), node::HostService::Cmd);
        std::unique_ptr<base::Conn> cmd;
        for (int i = 0; i < 100 && !cmd; ++i) {
            auto c = dial();
            if (c) {
                cmd = std::move(*c);
            } else {
                std::this_thread::sleep_for(200ms);
            }
        }
        ASSERT_TRUE(cmd);
        ASSERT_TRUE(base::WriteText(*cmd, "{\"t\":\"vol\",\"v\":30}\n"));
        for (int i = 0; i < 100; ++i) {
            auto v = a_.Pactl({"get-sink-volume", "N"});
            if (v && v->find(" 30%") != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        }
        out = a_.Pactl({"get-sink-volume", "N"}).value_or("");
        ASSERT_TRUE(base::WriteText(*cmd, "{\"t\":\"mute\"}\n"));
        for (int i = 0; i < 100; ++i) {
            auto m = a_.Pactl({"get-sink-mute", "N"});
            if (m && m->find("yes") != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        }
        out += a_.Pactl({"get-sink-mute", "N"}).value_or("");
        cmd->Close();
    }).join();
    EXPECT_NE(out.find(" 30%"), std::string::npos) << out;
    EXPECT_NE(out.find("Mute: yes"), std::string::npos) << out;
}

}  // namespace
