#include "sound/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "node/clock.h"
#include "sound/drained.h"
#include "sound/libpulse.h"
#include "sound/pulse.h"
#include "sound/slots.h"
#include "sound/standing.h"

namespace sound {

base::Status CheckPlayFormat(int rate, int channels, int bits) {
    if (rate < 8000 || rate > 192000) {
        return base::Fail(base::Format("непонятная частота звука: %d Гц", rate));
    }
    if (channels < 1 || channels > 8) {
        return base::Fail(base::Format("непонятное число каналов: %d", channels));
    }
    if (bits != 16 && bits != 0) {
        return base::Fail(
            base::Format("играть умеем только шестнадцать бит на отсчёт, обещано %d", bits));
    }
    return {};
}

namespace {

constexpr auto kReportEvery = std::chrono::seconds(30);
// How long the queue must have held more than its reserve at every write
// before the excess counts as standing delay.
constexpr auto kStandingWindow = std::chrono::seconds(1);

// What the queue may always hold: the server's own step in telling what it
// has played (10 ms). The queue is judged at its lowest over a whole window,
// so sound bridging the host's next read is never taken for standing delay;
// a larger reserve would stay in the delay for the whole stream.
std::size_t reserveBytes(node::AudioFormat f) {
    const std::size_t perSecond =
        static_cast<std::size_t>(f.Rate) * static_cast<std::size_t>(2 * f.Channels);
    return perSecond * 10 / 1000;
}

// What the stream's callbacks and the default sink's listener reach; lives
// as long as the player.
struct Watch {
    std::atomic<bool> changed{false};
};

void onState(pa_stream* s, void* userdata) {
    auto* w = static_cast<Watch*>(userdata);
    if (!PA_STREAM_IS_GOOD(Pa().pa_stream_get_state(s))) w->changed = true;
}

class Player final : public PulsePlayer {
  public:
    Player(node::AudioFormat f, int slots, std::unique_ptr<Watch> watch)
        : f_(f),
          frame_(static_cast<std::size_t>(2 * f.Channels)),
          book_(slots, SlotBytes(f.Rate, 2 * f.Channels)),
          standing_(reserveBytes(f), kStandingWindow, frame_),
          watch_(std::move(watch)) {}
    ~Player() override { Close(); }

    // Connects the player's own connection and builds its stream. On a
    // failure StartCode tells the server's code of it.
    base::Status Start() {
        std::lock_guard lock(mu_);
        auto st = connect();
        if (st) st = build();
        return st;
    }
    // The server's code of the failure of Start; 0 when it gave none.
    int StartCode() {
        std::lock_guard lock(mu_);
        return lastError_;
    }

    void Close() override {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        {
            Pulse& p = Pulse::Get();
            Pulse::Lock pl(p);
            p.Unlisten(listener_);
        }
        if (stream_ != nullptr) drop(std::exchange(stream_, nullptr));
        if (conn_) {
            // Sends the stream's end before the connection closes.
            conn_->Drain();
            conn_.reset();
        }
    }

    void Play(std::span<const std::uint8_t> pcm) override {
        if (pcm.empty()) return;
        std::lock_guard lock(mu_);
        if (closed_) return;
        const bool failed = !write(pcm);
        complain(failed);
    }

    void SetVolume(int level) override {
        std::lock_guard lock(mu_);
        if (closed_) return;
        volume_ = std::clamp(level, 0, 100);
    }

    PlayerStats Stats() override {
        std::lock_guard lock(mu_);
        return stats();
    }

    void SetListener(int id) {
        std::lock_guard lock(mu_);
        listener_ = id;
    }

  private:
    // With mu_ held: a connection of the player's own, which Play drains:
    // the shared loop's thread would wake for each of the server's requests
    // and releases, while Play comes by with every piece of sound anyway.
    base::Status connect() {
        auto c = std::make_unique<DrainedConnection>();
        if (auto st = c->Connect(); !st) {
            lastError_ = c->LastCode();
            return st;
        }
        conn_ = std::move(c);
        return {};
    }

    // With mu_ held and a connection: a new stream on the default sink.
    base::Status build() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(f_.Rate),
                                  static_cast<std::uint8_t>(f_.Channels)};
        pa_stream* s = Pa().pa_stream_new(conn_->Context(), "Zelmoran playback", &spec, nullptr);
        if (s == nullptr) {
            lastError_ = conn_->LastCode();
            return base::Fail(conn_->LastError());
        }
        Pa().pa_stream_set_state_callback(s, &onState, watch_.get());
        // The whole of the slots may wait in the server, and playing starts
        // (and starts again after running dry) with the first frame: any
        // sound held back before playing stays in the delay for good, and
        // the default prebuffer would wait for all of the slots.
        const auto slot = static_cast<std::uint32_t>(book_.SlotBytes());
        pa_buffer_attr attr{};
        attr.tlength = slot * static_cast<std::uint32_t>(book_.Slots());
        attr.maxlength = attr.tlength;
        attr.prebuf = static_cast<std::uint32_t>(frame_);
        // The server asks for sound in pieces of 10 ms, and with early
        // requests it sets the sink's own buffer to one such piece. Without
        // them it would size the sink's buffer to nearly all of the slots,
        // and a sink that plays for nobody else would hold that much sound
        // ahead.
        attr.minreq = static_cast<std::uint32_t>(
            frame_ * static_cast<std::size_t>(std::max(f_.Rate / 100, 1)));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_EARLY_REQUESTS);
        if (Pa().pa_stream_connect_playback(s, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            lastError_ = conn_->LastCode();
            drop(s);
            return base::Fail(conn_->LastError());
        }
        for (;;) {
            const pa_stream_state_t st = Pa().pa_stream_get_state(s);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st) || !conn_->WaitOnce()) {
                const int code = Pa().pa_context_errno(conn_->Context());
                drop(s);
                lastError_ = code;
                return base::Fail(PulseErrorText(code));
            }
        }
        stream_ = s;
        tlength_ = attr.tlength;
        written_ = 0;
        book_.Reset();
        standing_.Reset();
        skip_ = 0;
        return {};
    }

    PlayerStats stats() {
        return {book_.Busy(), dropped_, rebuilds_, failed_ ? lastError_ : 0,
                queued_,      skipped_, waiting_};
    }

    static void drop(pa_stream* s) {
        Pa().pa_stream_set_state_callback(s, nullptr, nullptr);
        Pa().pa_stream_disconnect(s);
        Pa().pa_stream_unref(s);
    }

    // With mu_ held. False when the player is failed or the server refused
    // the sound.
    bool write(std::span<const std::uint8_t> pcm) {
        // The server's news since the last write: what it asks for, what it
        // has played, whether the stream still stands.
        if (conn_) conn_->Drain();
        if (watch_->changed.exchange(false)) checkSink();
        const bool ok = put(pcm);
        // Sends what was written.
        if (conn_) conn_->Drain();
        return ok;
    }

    // With mu_ held: hands pcm to the stream, as far as the slots take it.
    bool put(std::span<const std::uint8_t> pcm) {
        if (stream_ == nullptr || failed_) {
            dropped_ += static_cast<std::int64_t>(pcm.size());
            return false;
        }
        // The server takes whole frames only and fails the stream on
        // anything else; a stray tail is dropped instead.
        const std::size_t whole = pcm.size() - pcm.size() % frame_;
        dropped_ += static_cast<std::int64_t>(pcm.size() - whole);
        pcm = pcm.first(whole);

        // The server asks for what it has room for; what it does not ask
        // for is still waiting to be played.
        const std::size_t writable = Pa().pa_stream_writable_size(stream_);
        const std::int64_t waiting =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(tlength_) -
                                         static_cast<std::int64_t>(std::min(writable, tlength_)),
                                     0, written_);
        book_.Release(written_ - waiting);
        waiting_ = waiting;
        // A window that ended while a skip is still under way saw a queue
        // that had not yet drained; its verdict would skip the same twice.
        const std::size_t standing = standing_.Note(std::chrono::steady_clock::now(), waiting);
        if (skip_ == 0) skip_ = standing;
        if (skip_ > 0) {
            const std::size_t n = std::min(skip_, pcm.size());
            skip_ -= n;
            skipped_ += static_cast<std::int64_t>(n);
            pcm = pcm.subspan(n);
        }
        while (!pcm.empty()) {
            const std::size_t piece = book_.Take(written_, pcm.size());
            if (piece == 0) break;
            scaled_.assign(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(piece));
            scale(scaled_);
            if (Pa().pa_stream_write(stream_, scaled_.data(), piece, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                lastError_ = Pa().pa_context_errno(Pa().pa_stream_get_context(stream_));
                failed_ = true;
                dropped_ += static_cast<std::int64_t>(pcm.size());
                return false;
            }
            written_ += static_cast<std::int64_t>(piece);
            queued_ += static_cast<std::int64_t>(piece);
            pcm = pcm.subspan(piece);
        }
        dropped_ += static_cast<std::int64_t>(pcm.size());
        return true;
    }

    // With mu_ held: rebuilds the stream unless it still plays on the
    // default sink, connecting anew when the connection has failed (the
    // server went away).
    void checkSink() {
        std::string sink;
        bool server = false;
        {
            Pulse& p = Pulse::Get();
            Pulse::Lock pl(p);
            server = static_cast<bool>(p.Context());
            sink = p.DefaultSink();
        }
        const bool connected =
            conn_ && Pa().pa_context_get_state(conn_->Context()) == PA_CONTEXT_READY;
        if (server && connected && stream_ != nullptr &&
            Pa().pa_stream_get_state(stream_) == PA_STREAM_READY) {
            const char* dev = Pa().pa_stream_get_device_name(stream_);
            if (dev != nullptr && sink == dev) return;
        }
        if (stream_ != nullptr) drop(std::exchange(stream_, nullptr));
        ++rebuilds_;
        if (server && !connected) {
            conn_.reset();
            server = static_cast<bool>(connect());
        }
        failed_ = !server || !build();
        if (!failed_) {
            lastError_ = 0;
        } else if (!server) {
            lastError_ = PA_ERR_CONNECTIONREFUSED;
        }
    }

    void scale(std::vector<std::uint8_t>& b) const {
        if (volume_ >= 100) return;
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
            const auto v = static_cast<std::int16_t>(b[i] | (b[i + 1] << 8));
            const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v * volume_ / 100));
            b[i] = static_cast<std::uint8_t>(u & 0xff);
            b[i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }

    // The length of bytes of sound, rounded to the millisecond, as text.
    std::string durationOf(std::int64_t bytes) const {
        const std::int64_t perSecond = std::int64_t{f_.Rate} * f_.Channels * 2;
        return base::DurationText(
            node::RoundTo(std::chrono::nanoseconds(bytes * 1'000'000'000 / perSecond),
                          std::chrono::milliseconds(1)));
    }

    // With mu_ held: the rate-limited log lines after a write.
    void complain(bool failed) {
        const auto now = std::chrono::steady_clock::now();
        if (rebuilds_ != saidRebuilds_) {
            saidRebuilds_ = rebuilds_;
            base::Logf("Звук: устройство вывода сменилось — очередь открыта заново (раз %d)",
                       rebuilds_);
        }
        if (failed && (!saidDead_ || now - *saidDead_ >= kReportEvery)) {
            saidDead_ = now;
            base::Logf(
                "Звук: устройство вывода отказало (код %d) — проверьте, не пропало ли "
                "устройство по умолчанию",
                lastError_);
        }
        const std::int64_t fresh = dropped_ - saidLost_;
        if (fresh > 0 && (!warned_ || now - *warned_ >= kReportEvery)) {
            warned_ = now;
            saidLost_ = dropped_;
            const std::string d = durationOf(fresh);
            base::Logf("Звук: не успеваем проигрывать, выброшено %s звука (запас %d буферов)", d,
                       book_.Slots());
        }
    }

    const node::AudioFormat f_;
    const std::size_t frame_;
    std::mutex mu_;  // serialises Play, SetVolume and Close, and every use of conn_
    bool closed_ = false;
    SlotBook book_;
    StandingQueue standing_;
    std::unique_ptr<Watch> watch_;
    std::unique_ptr<DrainedConnection> conn_;
    int listener_ = 0;
    pa_stream* stream_ = nullptr;
    std::size_t tlength_ = 0;
    std::int64_t written_ = 0;
    std::vector<std::uint8_t> scaled_;
    int volume_ = 100;
    bool failed_ = false;
    int lastError_ = 0;
    int rebuilds_ = 0;
    std::int64_t dropped_ = 0;
    std::int64_t queued_ = 0;
    std::size_t skip_ = 0;  // bytes of what comes next still to skip
    std::int64_t skipped_ = 0;
    std::int64_t waiting_ = 0;
    int saidRebuilds_ = 0;
    std::int64_t saidLost_ = 0;
    std::optional<std::chrono::steady_clock::time_point> warned_, saidDead_;
};

}  // namespace

base::Result<std::unique_ptr<PulsePlayer>> OpenPulsePlayer(node::AudioFormat format, int slots) {
    if (auto st = CheckPlayFormat(format.Rate, format.Channels, format.Bits); !st) {
        return base::Fail(st.error());
    }
    format.Bits = 16;
    slots = PlaySlots(slots);
    Pulse& p = Pulse::Get();
    auto watch = std::make_unique<Watch>();
    int listener = 0;
    {
        // The shared connection knows the default sink and tells of a new
        // one; listening before the stream exists misses no change.
        Pulse::Lock lock(p);
        auto ctx = p.Context();
        if (!ctx) {
            // No server is no output: the viewer's window says so, and why
            // goes to the log.
            base::Logf("Звук: вывода нет — %v", ctx.error());
            return base::Fail(node::ErrSoundNoOutput());
        }
        if (p.DefaultSink().empty()) return base::Fail(node::ErrSoundNoOutput());
        Watch* w = watch.get();
        listener = p.Listen([w](const std::string&) { w->changed = true; });
    }
    auto player = std::make_unique<Player>(format, slots, std::move(watch));
    player->SetListener(listener);
    if (auto st = player->Start(); !st) {
        base::Logf("Звук: устройство вывода звука не открылось: %v", st.error());
        const int code = player->StartCode();
        if (code == 0) return base::Fail("устройство вывода звука не открылось");
        return base::Fail(base::Format("устройство вывода звука не открылось (код %d)", code));
    }
    base::Logf("Звук: играем %d Гц, каналов %d, запас %d буферов", format.Rate, format.Channels,
               slots);
    return player;
}

void EnsureServerLoop() {
    (void)Pulse::Get();
}

base::Result<std::unique_ptr<node::AudioPlayer>> OpenPlayer(node::AudioFormat format, int slots) {
    auto p = OpenPulsePlayer(format, slots);
    if (!p) return base::Fail(p.error());
    return std::unique_ptr<node::AudioPlayer>(std::move(*p));
}

}  // namespace sound
