#include "node/screen/server.h"

#include <sys/socket.h>

#include <cstdlib>
#include <exception>
#include <utility>

#include "base/linereader.h"
#include "base/log.h"
#include "base/scopeexit.h"
#include "node/acceptloop.h"
#include "node/say.h"
#include "node/screen/dirty.h"
#include "node/screen/frame.h"
#include "node/screen/pointer.h"
#include "node/screen/sender.h"
#include "node/service.h"

namespace node {

namespace {

// The TCP send buffer of a screen connection: small, so that pictures wait in
// the sender (where congestion control sees them) rather than in the kernel.
constexpr int kSendBuffer = 65536;

base::Error Stopped() {
    return base::Error("показ остановлен: служба экрана закрывается");
}

// One of the viewer's numbers after the rule all four limits share: 0 gives
// the default, a value out of bounds the nearer bound.
int limit(std::int64_t v, int def, int lo, int hi) {
    if (v == 0) return def;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return static_cast<int>(v);
}

// A service without an encoder opener sends JPEG to a viewer that asks for
// H.264, as a host whose encoder cannot be opened does.
base::Error NoEncoder() {
    return base::Error("кодировщика H.264 в этой сборке нет");
}

base::Error TooManyViewers() {
    return base::Error("слишком много зрителей");
}

// One place among the streams served at once, given back when the stream
// ends.
class streamSlot {
  public:
    streamSlot() = default;
    explicit streamSlot(std::atomic<int>& count) : count_(&count) {}
    streamSlot(streamSlot&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
    streamSlot& operator=(streamSlot&& o) noexcept {
        if (this != &o) {
            release();
            count_ = std::exchange(o.count_, nullptr);
        }
        return *this;
    }
    ~streamSlot() { release(); }

  private:
    void release() {
        if (count_ != nullptr) count_->fetch_sub(1);
        count_ = nullptr;
    }

    std::atomic<int>* count_ = nullptr;
};

}  // namespace

// What negotiation settled for one stream. Owns the capture and closes it
// when the stream is over, however it ends.
struct streamPlan {
    streamPlan() = default;
    streamPlan(streamPlan&&) = default;
    streamPlan& operator=(streamPlan&&) = delete;
    ~streamPlan() {
        if (capture) capture->Close();
    }

    streamSlot slot;  // first: released after everything else
    StreamReq req;
    streamVideo video;
    std::vector<node::Monitor> mons;
    int mon = 0;
    double scale = 1.0;
    StreamHdr hdr;
    streamSettings s;
    std::unique_ptr<node::Capturer> capture;  // null while capErr says why
    std::optional<base::Error> capErr;
};

ScreenService::ScreenService(HostEnv& env)
    : Env(env),
      svc_(env,
           {.Name = "Экран",
            .Session = [this](base::Conn& conn, bool relayed) { return session(conn, relayed); },
            .Tune =
                [](base::TcpConn& tcp) {
                    // A failure leaves the system's size; the stream works
                    // either way.
                    (void)::setsockopt(tcp.NativeHandle(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer,
                                       sizeof kSendBuffer);
                },
            .HandshakeLimit = [this] { return Times.Handshake; }}) {}

base::Status ScreenService::session(base::Conn& conn, bool relayed) {
    const std::string remote = conn.RemoteAddr();
    auto st = stream(conn, relayed);
    if (!st) {
        base::Logf("Экран: %s отключился (%v)", remote, st.error());
        return st;
    }
    base::Logf("Экран: %s отключился", remote);
    return {};
}

base::Status ScreenService::stream(base::Conn& conn, bool relayed) {
    // The request line. The reader stays: bytes after the line are already
    // acknowledgements.
    base::LineReader reader(conn, StreamReqLines());
    auto plan = negotiate(conn, relayed, reader);
    if (!plan) return base::Fail(plan.error());
    return run(conn, reader, *plan);
}

base::Result<streamPlan> ScreenService::negotiate(base::Conn& conn, bool relayed,
                                                  base::LineReader& reader) {
    streamPlan p;
    const std::string remote = conn.RemoteAddr();

    conn.SetReadDeadline(base::After(Times.Request));
    auto line = reader.Next();
    if (!line) {
        return base::Fail(base::Errorf("пожелания к потоку не прочитаны: %w", line.error()));
    }
    const StreamReq& req = p.req = DecodeStreamReq(*line);
    conn.SetReadDeadline(base::kNoDeadline);

    if (streams_.fetch_add(1) >= MaxStreams) {
        streams_.fetch_sub(1);
        return base::Fail(TooManyViewers());
    }
    p.slot = streamSlot(streams_);

    p.mons = Display->Monitors();
    const std::vector<node::Monitor>& mons = p.mons;
    if (mons.empty()) return base::Fail("мониторов не видно");

    int mon = 0;
    if (req.Mon == -1) {
        base::Logf("Экран: склейка мониторов пока не поддержана, показываем основной");
    } else if (req.Mon > 0 && req.Mon < static_cast<std::int64_t>(mons.size())) {
        mon = static_cast<int>(req.Mon);
    }
    p.mon = mon;

    const node::Monitor& m = mons[static_cast<std::size_t>(mon)];
    const double scale = p.scale = m.Scale > 0 ? m.Scale : 1.0;
    const int nw = static_cast<int>(m.Bounds.Width() * scale + 0.5);
    const int nh = static_cast<int>(m.Bounds.Height() * scale + 0.5);
    if (nw <= 0 || nh <= 0) return base::Fail(base::Errorf("монитор %d нулевого размера", mon));

    streamSettings& s = p.s;
    s.remote = remote;
    s.w = std::min(limit(req.W, 1280, 320, 3840), nw);
    s.q = limit(req.Q, 60, 20, 90);
    s.fps = limit(req.FPS, 15, 1, 60);
    s.cpu = limit(req.CPU, 40, 5, 100);
    s.h = static_cast<int>(static_cast<std::int64_t>(s.w) * nh / nw);
    if (s.h <= 0) s.h = 1;

    bool h264 = false;
    if (req.Codec == "h264" || req.Codec == "auto") {
        // H.264 wants even sizes.
        s.w -= s.w % 2;
        s.h -= s.h % 2;
        h264 = s.w >= 2 && s.h >= 2;
    }
    s.lan = LocalNetwork(remote, relayed);

    // The first H.264 bit rate, capped while a path off the local network is
    // still unmeasured.
    streamVideo& video = p.video;
    video.cold = ColdStart(s.lan);
    video.bitrate =
        video.cold.Cap(H264BitrateFor(s.fps, static_cast<std::int64_t>(s.w) * s.h, s.q, s.lan), 0);

    std::string codec = "jpeg";
    if (h264) {
        auto enc = OpenEncoder
                       ? OpenEncoder(streamEncoderConfig(s.w, s.h, s.fps, video.bitrate))
                       : base::Result<std::unique_ptr<node::Encoder>>(base::Fail(NoEncoder()));
        if (!enc) {
            // No switching later either: this host's encoder does not open.
            base::Logf("Экран: H.264 недоступен (%v), передаём JPEG", enc.error());
        } else if (req.Codec == "h264") {
            video.enc = std::move(*enc);
            base::Logf("Экран: кодек H.264, поток %d кбит/с", video.bitrate / 1000);
            codec = "h264";
        } else {
            // "auto" starts with JPEG; the encoder only showed that one opens.
            (*enc)->Close();
            video.open = OpenEncoder;
            codec = "auto";
        }
    }
    s.codec = codec;

    s.surfaces = true;
    if (const char* v = std::getenv("ZELMORAN_NO_SURFACE"); v != nullptr && *v != '\0') {
        s.surfaces = false;
        base::Logf(
            "Экран: задано ZELMORAN_NO_SURFACE — кадр берём в BGRA, кодировщику придётся "
            "копировать");
    }

    s.opts.W = s.w;
    s.opts.H = s.h;
    s.opts.Display = mon;
    s.opts.DrawCursor = !req.NoCur;
    s.opts.Format = formatFor(video.enc.get(), s.surfaces);
    s.opts.FPS = s.fps;

    if (auto c = open(s.opts)) {
        p.capture = std::move(*c);
    } else if (base::Is(c.error(), node::kNoCapturePermission)) {
        p.capErr = c.error();
    } else {
        return base::Fail(base::Errorf("захват %dx%d не открылся: %w", s.w, s.h, c.error()));
    }

    s.ack = req.Ack;
    s.parts = req.Parts;
    s.nocur = req.NoCur;
    s.interval = std::chrono::nanoseconds(1'000'000'000 / s.fps);

    if (TraceFrames()) {
        traceTmp("зритель %s: ack=%v parts=%v codec=%s w=%d q=%d", remote, req.Ack, req.Parts,
                 codec, s.w, req.Q);
    }

    StreamHdr& hdr = p.hdr;
    hdr.Mons = static_cast<std::int64_t>(mons.size());
    hdr.Mon = mon;
    hdr.W = s.w;
    hdr.H = s.h;
    hdr.Codec = codec;
    hdr.Ack = req.Ack;
    hdr.NW = nw;
    hdr.NH = nh;
    hdr.NoCur = req.NoCur;
    hdr.CurPos = req.NoCur && req.CurPos;
    conn.SetWriteDeadline(base::After(Times.Header));
    if (auto st = base::WriteText(conn, EncodeStreamHdr(hdr)); !st) {
        return base::Fail(base::Errorf("заголовок потока не ушёл: %w", st.error()));
    }
    conn.SetWriteDeadline(base::kNoDeadline);
    return p;
}

base::Status ScreenService::run(base::Conn& conn, base::LineReader& reader, streamPlan& p) {
    const std::string& remote = p.s.remote;
    const std::vector<node::Monitor>& mons = p.mons;

    // Raised, with the flow's wait cancelled, when the service stops or the
    // first write to the viewer fails: either ends the stream at once.
    base::Done over;
    AckFlow flow(p.req.Ack, remote, Times.Ack);
    const auto end = [&over, &flow] {
        over.Raise();
        flow.Cancel();
    };
    auto hold = svc_.Track(end);
    if (!hold) return base::Fail(Stopped());
    std::optional<AckReader> acks;
    if (p.req.Ack) acks.emplace(reader, flow, Times.Ack.ReadDeadline);

    std::unique_ptr<Sender> sender = StartSender(conn, {}, Times.Send, end);

    PointerStop reporter;
    if (p.hdr.CurPos) {
        base::Logf("Screen: %s is told where the pointer is (curpos)", remote);
        PointerWatch w;
        const node::Rect& b = mons[static_cast<std::size_t>(p.mon)].Bounds;
        w.Origin = {b.Left, b.Top};
        w.Scale = p.scale;
        w.Place = [mons](const MoveTo& mv) -> std::optional<node::Point> {
            if (mv.Mon < -1 || mv.Mon >= static_cast<std::int64_t>(mons.size())) {
                return std::nullopt;
            }
            auto r = node::MonitorRect(mons, static_cast<int>(mv.Mon));
            if (!r) return std::nullopt;
            return node::PointIn(*r, mv.FX, mv.FY);
        };
        w.Echoes = &Env.RecentMoves;
        reporter = ReportPointer(
            *sender, std::move(w), [this] { return pointerNow(); }, Times.PointerTick);
    }

    // Every stream holds the display awake and lets go when it ends; the
    // back-end counts the holders.
    Display->Wake();
    Display->KeepAwake(true);
    base::ScopeExit sleepAgain([&] { Display->KeepAwake(false); });

    const streamSettings& s = p.s;
    base::Logf(
        "Экран: %s смотрит монитор %d/%d (%dx%d из %dx%d, кадр в %s, q=%d, до %d к/с, не более "
        "%d%% ядра)",
        remote, p.mon + 1, mons.size(), s.w, s.h, p.hdr.NW, p.hdr.NH,
        node::FormatName(s.opts.Format), s.q, s.fps, s.cpu);

    streamLoop loop(
        s, *Display, *sender, flow, p.capture, std::move(p.capErr),
        [this](const node::CaptureOptions& o) { return open(o); }, std::move(p.video), over, Times);
    base::ScopeExit finalStats([&] { loop.WriteStats("итог"); });
    auto result = loop.Run();

    // Clean-up in reverse order of set-up: the statistics (above), keep-awake,
    // then the pointer reporter before the sender it offers to, the
    // acknowledgement reader, the flow's hold, and last (with the plan) the
    // capture.
    return result;
}

base::Result<std::unique_ptr<node::Capturer>> ScreenService::open(
    const node::CaptureOptions& o) const {
    if (!Open) return base::Fail("захват: служба экрана запущена без источника кадров");
    return Open(o);
}

std::optional<node::Point> ScreenService::pointerNow() const {
    if (Pointer) return Pointer();
    return Display->Cursor().Pos;
}

}  // namespace node
