/*
 * Runs a private PulseAudio server for a test inside a temporary folder and supplies tone helpers
 * to check sound that passed through it. The constructor forks the daemon and polls it with pactl
 * until it answers. From then on pid_ tells whether there is a child to reap and ok_ whether the
 * server answered. Stop ends and reaps the child and clears both, and the destructor goes through
 * Stop. ToneS16 makes interleaved 16-bit PCM, and ToneShare measures how much of such PCM sits at
 * one frequency.
 */
#include "support/pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "base/runner.h"

extern char** environ;

namespace testing_support {

PulseDaemon::PulseDaemon() {
    if (dir_.path().empty()) return;
    const std::string d = dir_.path();
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--load=module-native-protocol-unix socket=" + d + "/native auth-anonymous=1",
        "--load=module-null-sink sink_name=N rate=48000",
        "--load=module-always-sink",
    };
    // These pointers refer to the strings in args, so args must not grow or change until exec has
    // used them.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string home = "HOME=" + d, runtime = "XDG_RUNTIME_DIR=" + d, log = d + "/daemon.log";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        // Inherited HOME and XDG_RUNTIME_DIR are dropped because the daemon's own values are
        // appended below and a name should occur once. PULSE_ variables could carry the
        // developer's own sound settings into the test.
        if (v.starts_with("HOME=") || v.starts_with("XDG_RUNTIME_DIR=") ||
            v.starts_with("PULSE_")) {
            continue;
        }
        envp.push_back(*e);
    }
    envp.push_back(home.data());
    envp.push_back(runtime.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvpe("pulseaudio", argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid_ < 0) return;
    // Up to 200 rounds with a 50 ms pause make about 10 seconds, plus the time pactl takes. Each
    // round first checks for an early exit, such as the 127 of a failed exec, so a dead daemon
    // ends the wait at once.
    for (int i = 0; i < 200 && !ok_; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ok_ = Pactl({"info"}).has_value();
        if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PulseDaemon::~PulseDaemon() {
    Stop();
}

void PulseDaemon::Stop() {
    // The guard matters: kill with -1 would signal every process the user may signal. It also
    // makes a second Stop harmless.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    ok_ = false;
}

std::optional<std::string> PulseDaemon::Pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl", "-s", Server()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = base::SysRun(argv, std::chrono::seconds(10));
    if (!out) return std::nullopt;
    return *out;
}

std::vector<std::uint8_t> ToneS16(int frames, int channels, int rate, double hz, double amp,
                                  long start) {
    std::vector<std::uint8_t> pcm;
    pcm.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * 2);
    for (int f = 0; f < frames; ++f) {
        // Time counts from start, so pieces made one after another join without a phase jump: at
        // 48000 Hz, start 480 begins at 0.01 s.
        const double t = static_cast<double>(start + f) / rate;
        const auto v =
            static_cast<std::int16_t>(std::lround(32767.0 * amp * std::sin(2 * M_PI * hz * t)));
        // The unsigned copy gives the raw bytes, low one first: -2 is 0xFFFE and goes out as fe,
        // ff.
        const auto u = static_cast<std::uint16_t>(v);
        for (int c = 0; c < channels; ++c) {
            pcm.push_back(static_cast<std::uint8_t>(u & 0xff));
            pcm.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    }
    return pcm;
}

double ToneShare(const std::vector<std::uint8_t>& pcm, int channels, int rate, double hz) {
    // Block by block (20 ms each), so that a lost or repeated piece, which
    // breaks the phase, costs only its own block.
    const std::size_t frame = 2 * static_cast<std::size_t>(channels);
    const std::size_t n = pcm.size() / frame;
    // At 48000 Hz a block is 960 frames. Frames left over after the last whole block are not
    // measured.
    const std::size_t block = static_cast<std::size_t>(rate / 50);
    const double w = 2 * M_PI * hz / rate;
    // The Goertzel recurrence needs just this coefficient and the last two states to get the power
    // at one frequency, without a full transform.
    const double coeff = 2 * std::cos(w);
    double sum = 0;
    int blocks = 0;
    for (std::size_t at = 0; at + block <= n; at += block) {
        double s1 = 0, s2 = 0, energy = 0;
        for (std::size_t i = at; i < at + block; ++i) {
            // Only the first channel of each frame is measured.
            const double x = static_cast<std::int16_t>(pcm[i * frame] | (pcm[i * frame + 1] << 8));
            energy += x * x;
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        ++blocks;
        // A silent block would divide by zero. It is still counted in blocks, so gaps lower the
        // result: nine clean blocks and one silent one give about 0.9.
        if (energy == 0) continue;
        // A pure tone of amplitude A over m samples: power ≈ (A m / 2)²,
        // energy ≈ A² m / 2, so the share is near 1.
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        sum += power / (energy * static_cast<double>(block) / 2);
    }
    return blocks == 0 ? 0 : sum / blocks;
}

}  // namespace testing_support
