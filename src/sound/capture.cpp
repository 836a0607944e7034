#include "sound/capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "node/clock.h"
#include "sound/alarm.h"
#include "sound/drained.h"
#include "sound/libpulse.h"
#include "sound/pulse.h"
#include "sound/ring.h"

namespace sound {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kScratch = kRate / 4 * kChannels;  // 250 ms of float samples
constexpr auto kLossReport = std::chrono::seconds(5);

// Held by OpenCapture for its whole run and by Close, so that starting and
// stopping never overlap; guards running.
std::mutex& captureLock() {
    static std::mutex mu;
    return mu;
}
bool running = false;

// What the stream's callbacks reach; lives as long as the capture.
struct Tap {
    CaptureRing ring{kRate / 4};
};

void onState(pa_stream* s, void* userdata) {
    auto* tap = static_cast<Tap*>(userdata);
    const pa_stream_state_t st = Pa().pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED) {
        tap->ring.Stop(PulseErrorText(Pa().pa_context_errno(Pa().pa_stream_get_context(s))));
    } else if (st == PA_STREAM_TERMINATED) {
        tap->ring.Stop("поток захвата остановлен системой");
    }
}

// Moves every piece the stream holds into the ring. Bounded by what was
// readable at the start, so that it asks once per piece and never once more.
void take(pa_stream* s, CaptureRing& ring) {
    std::size_t left = Pa().pa_stream_readable_size(s);
    if (left == static_cast<std::size_t>(-1)) return;
    while (left > 0) {
        const void* data = nullptr;
        std::size_t n = 0;
        if (Pa().pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        // A hole (data null) carries no samples.
        if (data != nullptr)
            ring.Write({static_cast<const float*>(data), n / sizeof(float)}, kChannels);
        Pa().pa_stream_drop(s);
        left -= std::min(n, left);
    }
}

class PulseCapture final : public node::SoundCapture {
  public:
    PulseCapture(std::unique_ptr<DrainedConnection> conn, pa_stream* stream,
                 std::unique_ptr<Tap> tap, int listener)
        : conn_(std::move(conn)),
          stream_(stream),
          tap_(std::move(tap)),
          listener_(listener),
          scratch_(kScratch) {}
    ~PulseCapture() override { Close(); }

    void Close() override {
        std::lock_guard cl(captureLock());
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        {
            Pulse& p = Pulse::Get();
            Pulse::Lock pl(p);
            p.Unlisten(listener_);
        }
        Pa().pa_stream_set_state_callback(stream_, nullptr, nullptr);
        Pa().pa_stream_disconnect(stream_);
        Pa().pa_stream_unref(stream_);
        stream_ = nullptr;
        conn_.reset();
        running = false;
        countLost(true);
    }

    node::AudioFormat Format() const override { return {kRate, kChannels, 16}; }
    std::chrono::nanoseconds Interval() const override { return std::chrono::milliseconds(20); }

    base::Result<std::vector<std::uint8_t>> Read() override {
        std::lock_guard lock(mu_);
        if (closed_) return base::Fail("захват звука уже закрыт");
        // What the server sent since the last call enters the ring now.
        conn_->Drain();
        take(stream_, tap_->ring);
        int channels = 0;
        const auto n = tap_->ring.Read(scratch_, channels);
        countLost(false);
        if (!n) {
            std::string why = tap_->ring.StopText();
            return base::Fail(why.empty() ? "поток захвата остановлен системой" : why);
        }
        if (*n == 0 || channels <= 0) return std::vector<std::uint8_t>{};
        return pcm16(std::span<const float>(scratch_).first(*n), channels, kChannels);
    }

  private:
    // Adds the ring's new losses and logs them at most once per 5 s (always
    // when final).
    void countLost(bool final) {
        const std::int64_t d = tap_->ring.TakeDropped();
        lost_ += d;
        const auto now = std::chrono::steady_clock::now();
        if (lost_ == 0) return;
        if (!final && (d == 0 || (warned_ && now - *warned_ < kLossReport))) return;
        warned_ = now;
        const auto dur = node::RoundTo(std::chrono::nanoseconds(lost_ * 1'000'000'000 / kRate),
                                       std::chrono::milliseconds(1));
        base::Logf("Звук: не успели забрать накопленное, потеряно кадров: %d (примерно %s звука)",
                   lost_, base::DurationText(dur));
        lost_ = 0;
    }

    std::mutex mu_;  // serialises Read and Close, and so every use of conn_
    bool closed_ = false;
    std::unique_ptr<DrainedConnection> conn_;
    pa_stream* stream_;
    std::unique_ptr<Tap> tap_;
    int listener_;
    std::vector<float> scratch_;
    std::int64_t lost_ = 0;
    std::optional<std::chrono::steady_clock::time_point> warned_;
};

// Why the sound server cannot be used for capture, as the caller's error: a
// server that is not there makes this computer one that cannot give its
// sound (the viewer hears that; the server's own words stay in the log).
base::Error serverFailed(const base::Error& err) {
    if (base::Is(err, base::kTimeout)) {
        return base::Error("система не ответила, что можно записывать").WithCause(err);
    }
    const base::Error unsupported = node::ErrSoundUnsupported();
    return base::Error(unsupported.Message() + ": " + err.Message())
        .WithTag(node::kSoundUnsupported)
        .WithCause(err);
}

}  // namespace

base::Result<std::unique_ptr<node::SoundCapture>> OpenCapture(CaptureWaits waits) {
    std::lock_guard cl(captureLock());
    if (running) return base::Fail("захват звука уже идёт");
    // One wait covers both connections to the server, as one question to it.
    const node::Time answer = node::SteadyNow() + waits.Server;
    Pulse& p = Pulse::Get();
    {
        // The shared connection tells of a new default sink (see the
        // listener below).
        Pulse::Lock lock(p);
        if (auto ctx = p.Context(answer); !ctx) return base::Fail(serverFailed(ctx.error()));
    }
    // The sound itself comes on a connection of its own that Read drains:
    // the shared loop's thread would wake for every block the sink renders.
    auto conn = std::make_unique<DrainedConnection>();
    if (auto st = conn->Connect(answer); !st) return base::Fail(serverFailed(st.error()));

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_stream* s = Pa().pa_stream_new(conn->Context(), "Zelmoran capture", &spec, nullptr);
    if (s == nullptr) return base::Fail(conn->LastError());
    auto tap = std::make_unique<Tap>();
    Pa().pa_stream_set_state_callback(s, &onState, tap.get());
    // Fragments of 10 ms keep the capture's own delay small. What is not yet
    // drained waits in the server and the stream (up to their default of
    // several seconds), so a late Read still finds it and the ring counts
    // what it overwrites.
    // The stream stays on the monitor it started on: a new default sink
    // ends it (see the listener below) and the caller opens a new one.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(Pa().pa_usec_to_bytes(10000, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    auto fail = [&](std::string text) {
        Pa().pa_stream_set_state_callback(s, nullptr, nullptr);
        Pa().pa_stream_disconnect(s);
        Pa().pa_stream_unref(s);
        return base::Fail(std::move(text));
    };
    if (Pa().pa_stream_connect_record(s, "@DEFAULT_MONITOR@", &attr, flags) < 0)
        return fail(conn->LastError());
    {
        const Alarm started(conn->Api(), node::SteadyNow() + waits.Stream);
        for (;;) {
            const pa_stream_state_t st = Pa().pa_stream_get_state(s);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return fail(conn->LastError());
            if (started.Over()) return fail("захват звука не запустился за десять секунд");
            if (!conn->WaitOnce()) return fail(conn->LastError());
        }
    }
    const char* dev = Pa().pa_stream_get_device_name(s);
    const std::string source = dev != nullptr ? dev : "";
    Tap* t = tap.get();
    int listener = 0;
    {
        Pulse::Lock lock(p);
        listener = p.Listen([t, source](const std::string& sink) {
            if (sink + ".monitor" != source) t->ring.Stop("устройство вывода сменилось");
        });
    }
    running = true;
    return std::make_unique<PulseCapture>(std::move(conn), s, std::move(tap), listener);
}

}  // namespace sound
