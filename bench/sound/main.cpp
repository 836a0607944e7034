// Sound latency, tone onset to tone onset. 997 Hz bursts (200 ms in every
// second) play into PulseAudio daemon A's sink; A's and B's sink monitors are
// recorded in 5 ms fragments, and each burst's onset on B minus its onset on A
// is one latency. Three paths in one run:
//  pcm:    `zelmoran -serve` in network namespace A on daemon A, the viewer's
//          sound link of this program on daemon B, across the veth pair;
//  adpcm:  the same through the test relay;
//  anchor: module-native-protocol-tcp on A, `parec` of A's monitor over TCP
//          into `pacat` on B, both with --latency-msec=20.
// CPU in seconds per second above idle: the host process alone, and a path
// (host plus this process's viewer side, against parec plus pacat). The
// three paths run in turn, R rounds of them, so that a change in the
// machine's load falls on all three alike; each figure of the summary is the
// median over the rounds (a ratio: the median of each round's ratio). The
// ADPCM encoder's speed is measured alone, as times real time on one core.
// The last line is "summary:" with name=value pairs.
//   sound_bench [--seconds S] [--runs R]
//     S: measured seconds per path and round (default 20); R: rounds (default 5)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/dial/link.h"
#include "node/dial/target.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "node/sound/adpcm.h"
#include "node/sound/sessionsound.h"
#include "proto/handshake.h"
#include "proto/keymemory.h"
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
using Clock = std::chrono::steady_clock;

const std::string kPassword = "bench sound password";
const int kRelayPort = 18891;
const std::int64_t kNumber = 123456780;
constexpr int kRate = 48000;
constexpr int kFrameBytes = 4;             // stereo s16le
constexpr int kBlockFrames = kRate / 200;  // 5 ms

double ms(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// A child process; SIGTERM and reaping at the end. out >= 0: its standard
// output goes there.
class Child {
  public:
    Child(const std::vector<std::string>& argv, int out = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (out >= 0) ::dup2(out, 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// CPU seconds a process has used (user + system), from /proc.
double cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    std::size_t at = close + 2;
    while (at < stat.size()) {
        const auto sp = stat.find(' ', at);
        f.push_back(stat.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    // After the name: state is field 3, utime 14 and stime 15.
    if (f.size() < 13) return 0;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double selfCpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Whether a 5 ms block of the first channel is mostly the 997 Hz tone.
bool toneBlock(const std::int16_t* s) {
    const double w = 2 * M_PI * 997.0 / kRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
        const double x = s[i * 2];
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += x * x;
    }
    if (total / kBlockFrames < 1e5) return false;  // silence or near it
    const double power = (s1 * s1 + s2 * s2 - coeff * s1 * s2) * 2 / kBlockFrames;
    return power / total > 0.5;
}

// parec of a daemon's sink monitor in 5 ms fragments; a thread reads it and
// notes each burst's onset: the arrival time of its first tone block after
// at least 100 ms without one.
class Recorder {
  public:
    explicit Recorder(const std::string& server) {
        int p[2];
        if (::pipe(p) != 0) return;
        parec_ = std::make_unique<Child>(
            std::vector<std::string>{"parec", "-s", server, "-d", "N.monitor", "--raw",
                                     "--format=s16le", "--rate=48000", "--channels=2",
                                     "--latency-msec=5"},
            p[1]);
        ::close(p[1]);
        fd_ = p[0];
        reader_ = std::thread([this] { read(); });
    }
    ~Recorder() {
        parec_.reset();
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<double> Onsets() {
        std::lock_guard lock(mu_);
        return onsets_;
    }

  private:
    void read() {
        std::vector<std::uint8_t> pending;
        std::vector<std::uint8_t> buf(1 << 16);
        int quiet = 1000;
        constexpr std::size_t kBlockBytes = kBlockFrames * kFrameBytes;
        for (;;) {
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n <= 0) return;
            const double now = ms(Clock::now());
            pending.insert(pending.end(), buf.begin(), buf.begin() + n);
            std::size_t at = 0;
            for (; at + kBlockBytes <= pending.size(); at += kBlockBytes) {
                std::int16_t s[kBlockFrames * 2];
                std::memcpy(s, pending.data() + at, kBlockBytes);
                if (toneBlock(s)) {
                    if (quiet >= 20) {
                        // The block's end came this many bytes before the read's.
                        const double behind =
                            static_cast<double>(pending.size() - at - kBlockBytes) /
                            (kRate * kFrameBytes) * 1000;
                        std::lock_guard lock(mu_);
                        onsets_.push_back(now - behind);
                    }
                    quiet = 0;
                } else {
                    ++quiet;
                }
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    std::unique_ptr<Child> parec_;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::vector<double> onsets_;
};

// Latencies of the onsets on B that follow one on A within 900 ms, for the
// onsets of A within [from, to).
std::vector<double> latencies(const std::vector<double>& a, const std::vector<double>& b,
                              double from, double to) {
    std::vector<double> out;
    for (double t : a) {
        if (t < from || t >= to) continue;
        const auto it = std::lower_bound(b.begin(), b.end(), t);
        if (it != b.end() && *it - t < 900) out.push_back(*it - t);
    }
    return out;
}

// The median of the figures that exist (NaN stands for none).
double median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The encoder alone on one core: seconds of 48 kHz stereo coded per second
// of this thread's CPU.
double adpcmSpeed() {
    const auto pcm = testing_support::ToneS16(kRate * 60, 2, kRate, 997, 0.5);
    node::adpcmEncoder enc;
    base::Bytes out;
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    constexpr std::size_t kChunk = kRate / 50 * kFrameBytes;  // 20 ms
    for (std::size_t at = 0; at < pcm.size(); at += kChunk) {
        out.clear();
        enc.encode(out, std::span(pcm).subspan(at, std::min(kChunk, pcm.size() - at)), 2, 1);
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const double cpu = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                       static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    return cpu > 0 ? 60.0 / cpu : NAN;
}

struct PathResult {
    double latencyMs = NAN;
    int bursts = 0;
    double cpu = NAN;      // path, s/s above idle
    double hostCpu = NAN;  // host alone, s/s above idle
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    const auto warmup = 5s;

    // The display outlives the namespaces, which end the host.
    testing_support::Xvfb x({}, "640x480x24");
    NetnsPair ns;
    if (!ns.Ok()) {
        std::fprintf(stderr, "no network namespaces: %s\n", ns.Error().c_str());
        return 1;
    }
    PulseDaemon a, b;
    if (!x.ok() || !a.Ok() || !b.Ok()) {
        std::fprintf(stderr, "Xvfb or PulseAudio did not start\n");
        return 1;
    }
    const double encodeX = adpcmSpeed();

    // The host: a password (the relay needs one) and the test relay.
    testing_support::TempDir home;
    std::string id;
    {
        node::HostEnv env;
        env.Shared()->UseSettings(home / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Relay = "127.0.0.1:" + std::to_string(kRelayPort);
        node::SetPassword(s, kPassword);
        if (!env.Shared()->Settings.Save(s) || !env.EnsureIdentity()) return 1;
        id = env.HostIdentity()->ID;
    }
    const std::string state = home / "relay.state";
    { std::ofstream(state) << id << " " << kNumber << "\n"; }
    std::unique_ptr<testing_support::RelayProcess> relay;
    std::thread([&] {
        if (!ns.EnterThread(NetnsPair::A)) return;
        relay = std::make_unique<testing_support::RelayProcess>(
            TEST_RELAY, testing_support::RelayProcess::Options{kRelayPort, state});
    }).join();
    if (!relay || !relay->Ok()) {
        std::fprintf(stderr, "the test relay did not start\n");
        return 1;
    }

    // Bursts into A's sink for the whole run.
    const std::string bursts = home / "bursts.raw";
    {
        const int total = (seconds + 10) * 3 * runs + 30;
        const auto tone = testing_support::ToneS16(kRate / 5, 2, kRate, 997, 0.5);
        const std::vector<std::uint8_t> silence(static_cast<std::size_t>(kRate * 4 / 5) *
                                                kFrameBytes);
        std::ofstream out(bursts, std::ios::binary);
        for (int s = 0; s < total; ++s) {
            out.write(reinterpret_cast<const char*>(tone.data()),
                      static_cast<std::streamsize>(tone.size()));
            out.write(reinterpret_cast<const char*>(silence.data()),
                      static_cast<std::streamsize>(silence.size()));
        }
    }
    Child player({"pacat", "-s", a.Server(), "--raw", "--format=s16le", "--rate=48000",
                  "--channels=2", "--latency-msec=5", bursts});

    const pid_t host = ns.Spawn(
        NetnsPair::A, {ZELMORAN, "-serve"},
        {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / ".config",
         "XDG_STATE_HOME=" + home / ".state", "DISPLAY=" + x.name(), "PULSE_SERVER=" + a.Server()});
    if (host <= 0) return 1;

    Recorder recA(a.Server()), recB(b.Server());
    ::setenv("PULSE_SERVER", b.Server().c_str(), 1);

    // Idle: the host serving no one and the recorders running.
    std::this_thread::sleep_for(3s);
    const double h0 = cpuOf(host), s0 = selfCpu();
    std::this_thread::sleep_for(5s);
    const double hostIdle = (cpuOf(host) - h0) / 5, selfIdle = (selfCpu() - s0) / 5;

    // The host at host (empty: through the relay, by number).
    const auto routeTo = [&](const std::string& host, std::int64_t number) {
        return node::LinkRoute{.Host = host,
                               .Relay = "127.0.0.1:" + std::to_string(kRelayPort),
                               .ID = id,
                               .Num = number};
    };
    // One key memory for every round, as a viewer's windows share theirs: only
    // the first dial derives the password key.
    const auto keys = std::make_shared<proto::KeyMemory>();
    const auto dial = [&keys](const node::LinkRoute& route) -> node::SoundDial {
        return
            [route, link = std::make_shared<node::Link>(
                        node::LinkTimes{}, keys)]() -> base::Result<std::unique_ptr<base::Conn>> {
                auto c = link->Open(route, node::HostService::Audio, kPassword);
                if (!c) return base::Fail(c.error());
                return std::unique_ptr<base::Conn>(std::move(*c));
            };
    };
    const auto measure = [&](const std::function<bool()>& start, const std::function<void()>& stop,
                             const std::function<double()>& pathCpu) {
        PathResult r;
        if (!start()) return r;
        std::this_thread::sleep_for(warmup);
        const double from = ms(Clock::now());
        const double h = cpuOf(host), c = pathCpu();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double to = ms(Clock::now());
        r.hostCpu = (cpuOf(host) - h) / seconds - hostIdle;
        r.cpu = (pathCpu() - c) / seconds;
        stop();
        std::this_thread::sleep_for(1s);
        const auto l = latencies(recA.Onsets(), recB.Onsets(), from, to);
        r.latencyMs = median(l);
        r.bursts = static_cast<int>(l.size());
        return r;
    };

    auto link = std::make_shared<node::LinkedSessionSound>(
        [](node::AudioFormat f, int slots) { return sound::OpenPlayer(f, slots); });
    const auto startLink = [&](NetnsPair::Side side, const node::LinkRoute& route) {
        bool ok = false;
        std::thread([&] {
            if (!ns.EnterThread(side)) return;
            for (int i = 0; i < 150 && !ok; ++i) {
                ok = static_cast<bool>(link->StartWith(route, dial(route)));
                if (!ok) {
                    link->Stop();
                    std::this_thread::sleep_for(200ms);
                }
            }
        }).join();
        return ok;
    };
    // Host and viewer side; what both spend idle comes off below.
    const auto ours = [&] { return cpuOf(host) + selfCpu(); };
    const node::LinkRoute direct = routeTo(NetnsPair::kAddr[0], 0);

    // The anchor: PulseAudio's own protocol over TCP on loopback.
    std::unique_ptr<Child> parec;
    pid_t pacatPid = -1;
    const int tcpPort = kRelayPort + 1;
    a.Pactl({"load-module", "module-native-protocol-tcp", "auth-anonymous=1", "listen=127.0.0.1",
             "port=" + std::to_string(tcpPort)});
    const auto startAnchor = [&] {
        int p[2];
        if (::pipe(p) != 0) return false;
        // The smallest pipe, so that it adds no latency of its own (a full
        // default pipe holds a third of a second).
        ::fcntl(p[1], F_SETPIPE_SZ, 4096);
        parec = std::make_unique<Child>(
            std::vector<std::string>{"parec", "-s", "tcp:127.0.0.1:" + std::to_string(tcpPort),
                                     "-d", "N.monitor", "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=2", "--latency-msec=20"},
            p[1]);
        ::close(p[1]);
        // pacat reads the pipe as its standard input.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(p[0], 0);
            ::execlp("pacat", "pacat", "-s", b.Server().c_str(), "--raw", "--format=s16le",
                     "--rate=48000", "--channels=2", "--latency-msec=20", nullptr);
            ::_exit(127);
        }
        ::close(p[0]);
        pacatPid = pid;
        return pid > 0;
    };
    const auto stopAnchor = [&] {
        parec.reset();
        if (pacatPid > 0) {
            ::kill(pacatPid, SIGTERM);
            ::waitpid(pacatPid, nullptr, 0);
            pacatPid = -1;
        }
    };
    const auto anchorCpu = [&] {
        return (parec ? cpuOf(parec->Pid()) : 0) + (pacatPid > 0 ? cpuOf(pacatPid) : 0);
    };

    std::vector<double> pcmMs, adpcmMs, anchorMs, pcmRatio, adpcmRatio, hostCpu, cpuRatio;
    for (int run = 1; run <= runs; ++run) {
        PathResult pcm =
            measure([&] { return startLink(NetnsPair::B, direct); }, [&] { link->Stop(); }, ours);
        PathResult adpcm = measure([&] { return startLink(NetnsPair::A, routeTo("", kNumber)); },
                                   [&] { link->Stop(); }, ours);
        for (PathResult* r : {&pcm, &adpcm})
            r->cpu -= hostIdle + selfIdle;
        PathResult anchor = measure(startAnchor, stopAnchor, anchorCpu);

        std::printf("run %d: pcm %.1f ms over %d bursts, path cpu %.3f s/s, host %.3f s/s\n", run,
                    pcm.latencyMs, pcm.bursts, pcm.cpu, pcm.hostCpu);
        std::printf("run %d: adpcm %.1f ms over %d bursts, path cpu %.3f s/s, host %.3f s/s\n", run,
                    adpcm.latencyMs, adpcm.bursts, adpcm.cpu, adpcm.hostCpu);
        std::printf("run %d: anchor %.1f ms over %d bursts, parec+pacat cpu %.3f s/s\n", run,
                    anchor.latencyMs, anchor.bursts, anchor.cpu);
        std::fflush(stdout);
        pcmMs.push_back(pcm.latencyMs);
        adpcmMs.push_back(adpcm.latencyMs);
        anchorMs.push_back(anchor.latencyMs);
        pcmRatio.push_back(pcm.latencyMs / anchor.latencyMs);
        adpcmRatio.push_back(adpcm.latencyMs / anchor.latencyMs);
        hostCpu.push_back(std::max(pcm.hostCpu, adpcm.hostCpu));
        cpuRatio.push_back(std::max(pcm.cpu, adpcm.cpu) / anchor.cpu);
    }
    std::printf(
        "summary: runs=%d pcm_ms=%.1f adpcm_ms=%.1f anchor_ms=%.1f pcm_vs_anchor=%.2f "
        "adpcm_vs_anchor=%.2f host_cpu=%.3f cpu_vs_anchor=%.2f adpcm_encode_x=%.0f\n",
        runs, median(pcmMs), median(adpcmMs), median(anchorMs), median(pcmRatio),
        median(adpcmRatio), median(hostCpu), median(cpuRatio), encodeX);
    return 0;
}
