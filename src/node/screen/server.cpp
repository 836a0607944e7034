#include "node/screen/server.h"

#include <sys/socket.h>

#include <cstdlib>
#include <exception>

#include "base/log.h"
#include "grab/dirty.h"
#include "node/acceptloop.h"
#include "node/relay/client.h"
#include "node/say.h"
#include "node/screen/bufreader.h"
#include "node/screen/frame.h"
#include "node/screen/pointer.h"
#include "node/screen/sender.h"
#include "proto/handshake.h"
#include "proto/listen.h"

namespace node {

namespace {

// The TCP send buffer of a screen connection: small, so that pictures wait in
// the sender (where congestion control sees them) rather than in the kernel.
constexpr int kSendBuffer = 65536;

base::Error Stopped() {
    return base::Error("показ остановлен: служба экрана закрывается");
}

// Runs a clean-up step when the scope ends, however it ends.
class onExit {
  public:
    explicit onExit(std::function<void()> f) : f_(std::move(f)) {}
    ~onExit() { f_(); }
    onExit(const onExit&) = delete;
    onExit& operator=(const onExit&) = delete;

  private:
    std::function<void()> f_;
};

// One of the viewer's numbers after the rule all four limits share: 0 gives
// the default, a value out of bounds the nearer bound.
int limit(std::int64_t v, int def, int lo, int hi) {
    if (v == 0) return def;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return static_cast<int>(v);
}

// This build carries no H.264 encoder; a viewer that asks for one gets JPEG,
// as from a host whose encoder cannot be opened.
base::Error NoEncoder() {
    return base::Error("кодировщика H.264 в этой сборке нет");
}

}  // namespace

base::Status Screen::ListenAndServe(std::string_view address) {
    auto ln = proto::ListenRetry("tcp4", address, "Экран");
    base::Logf("Экран слушает TCP-порт %d", ln->Port());
    return Serve(std::move(ln));
}

base::Status Screen::Serve(std::unique_ptr<base::TcpListener> ln) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) {
            ln->Close();
            return {};
        }
        listener_ = ln.get();
    }
    base::Status result =
        AcceptEach(*ln, tasks_, [this](base::TcpConn& conn) { (void)ServeConn(conn, false); });
    {
        std::lock_guard lock(mu_);
        listener_ = nullptr;
    }
    ln->Close();
    return result;
}

base::Status Screen::ServeConn(base::Conn& conn, bool relayed) {
    if (!enter(conn)) {
        conn.Close();
        return base::Fail(Stopped());
    }
    onExit done([&] {
        conn.Close();
        leave(conn);
    });
    const std::string remote = conn.RemoteAddr();

    proto::TuneTCP(conn);
    if (base::TcpConn* tcp = proto::TCPConnOf(conn)) {
        // A failure leaves the system's size; the stream works either way.
        (void)::setsockopt(tcp->NativeHandle(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer,
                           sizeof kSendBuffer);
    }

    auto secure = proto::ServerHandshake(conn, relayed, Env.Credentials(), Times.Handshake);
    if (!secure) {
        base::Logf("Экран: рукопожатие с %s не состоялось: %v", remote, secure.error());
        NoteHandshakeFailure(conn, secure.error());
        return base::Fail(secure.error());
    }
    auto st = Stream(**secure, relayed);
    if (!st) {
        base::Logf("Экран: %s отключился (%v)", remote, st.error());
        return st;
    }
    base::Logf("Экран: %s отключился", remote);
    return {};
}

base::Status Screen::Stream(base::Conn& conn, bool relayed) {
    // The fault guard: a fault inside one stream ends that stream, not the
    // host.
    try {
        return stream(conn, relayed);
    } catch (const std::exception& e) {
        base::Logf("Экран: сбой обработчика (%v)", e.what());
        return base::Fail(base::Errorf("сбой обработчика: %v", e.what()));
    } catch (...) {
        base::Logf("Экран: сбой обработчика (%v)", "неизвестная ошибка");
        return base::Fail(base::Errorf("сбой обработчика: %v", "неизвестная ошибка"));
    }
}

base::Status Screen::stream(base::Conn& conn, bool relayed) {
    const std::string remote = conn.RemoteAddr();

    // The request line. The reader stays: bytes after the line are already
    // acknowledgements.
    BufReader reader(conn, 4096);
    conn.SetReadDeadline(base::After(Times.Request));
    auto line = reader.ReadLine(kMaxRequestLine);
    if (!line) {
        return base::Fail(base::Errorf("пожелания к потоку не прочитаны: %w", line.error()));
    }
    const StreamReq req = DecodeStreamReq(*line);
    conn.SetReadDeadline(base::kNoDeadline);

    const std::vector<host::Monitor> mons = Display->Monitors();
    if (mons.empty()) return base::Fail("мониторов не видно");

    int mon = 0;
    if (req.Mon == -1) {
        base::Logf("Экран: склейка мониторов пока не поддержана, показываем основной");
    } else if (req.Mon > 0 && req.Mon < static_cast<std::int64_t>(mons.size())) {
        mon = static_cast<int>(req.Mon);
    }

    const host::Monitor& m = mons[static_cast<std::size_t>(mon)];
    const double scale = m.Scale > 0 ? m.Scale : 1.0;
    const int nw = static_cast<int>(m.Bounds.Dx() * scale + 0.5);
    const int nh = static_cast<int>(m.Bounds.Dy() * scale + 0.5);
    if (nw <= 0 || nh <= 0) return base::Fail(base::Errorf("монитор %d нулевого размера", mon));

    streamSettings s;
    s.remote = remote;
    s.w = std::min(limit(req.W, 1280, 320, 3840), nw);
    s.q = limit(req.Q, 60, 20, 90);
    s.fps = limit(req.FPS, 15, 1, 60);
    s.cpu = limit(req.CPU, 40, 5, 100);
    s.h = static_cast<int>(static_cast<std::int64_t>(s.w) * nh / nw);
    if (s.h <= 0) s.h = 1;

    std::string codec = "jpeg";
    if (req.Codec == "h264" || req.Codec == "auto") {
        // H.264 wants even sizes.
        s.w -= s.w % 2;
        s.h -= s.h % 2;
        if (s.w >= 2 && s.h >= 2) {
            base::Logf("Экран: H.264 недоступен (%v), передаём JPEG", NoEncoder());
        }
    }
    s.lan = LocalNetwork(remote, relayed);

    if (const char* v = std::getenv("ZELMORAN_NO_SURFACE"); v != nullptr && *v != '\0') {
        base::Logf(
            "Экран: задано ZELMORAN_NO_SURFACE — кадр берём в BGRA, кодировщику придётся "
            "копировать");
    }

    s.opts.W = s.w;
    s.opts.H = s.h;
    s.opts.Display = mon;
    s.opts.DrawCursor = !req.NoCur;
    s.opts.Format = grab::Format::BGRA;  // frames in GPU surfaces are only for an encoder
    s.opts.FPS = s.fps;

    std::unique_ptr<grab::Capturer> capture;
    std::optional<base::Error> capErr;
    if (auto c = open(s.opts)) {
        capture = std::move(*c);
    } else if (base::Is(c.error(), grab::kNoPermission)) {
        capErr = c.error();
    } else {
        return base::Fail(base::Errorf("захват %dx%d не открылся: %w", s.w, s.h, c.error()));
    }
    onExit closeCapture([&] {
        if (capture) capture->Close();
    });

    s.ack = req.Ack;
    s.parts = req.Parts;
    s.nocur = req.NoCur;
    AckFlow flow(req.Ack, remote, Times.Ack);
    if (!watch(flow)) return base::Fail(Stopped());
    onExit unwatchFlow([&] { unwatch(flow); });
    std::optional<AckReader> acks;
    if (req.Ack) acks.emplace(reader, flow, Times.Ack.ReadDeadline);

    if (TraceFrames()) {
        traceTmp("зритель %s: ack=%v parts=%v codec=%s w=%d q=%d", remote, req.Ack, req.Parts,
                 codec, s.w, req.Q);
    }

    StreamHdr hdr;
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

    std::unique_ptr<Sender> sender = StartSender(conn, {}, Times.Send);

    PointerStop reporter;
    if (hdr.CurPos) {
        base::Logf("Screen: %s is told where the pointer is (curpos)", remote);
        PointerWatch w;
        w.Origin = m.Bounds.Min;
        w.Scale = scale;
        w.Place = [mons](const MoveTo& mv) -> std::optional<host::Point> {
            if (mv.Mon < -1 || mv.Mon >= static_cast<std::int64_t>(mons.size())) {
                return std::nullopt;
            }
            auto r = host::MonitorRect(mons, static_cast<int>(mv.Mon));
            if (!r) return std::nullopt;
            return host::PointIn(*r, mv.FX, mv.FY);
        };
        w.Echoes = &Env.RecentMoves;
        reporter = ReportPointer(
            *sender, std::move(w), [this] { return pointerNow(); }, Times.PointerTick);
    }

    // Every stream holds the display awake and lets go when it ends; the
    // back-end counts the holders.
    Display->Wake();
    Display->KeepAwake(true);
    onExit sleepAgain([&] { Display->KeepAwake(false); });

    base::Logf(
        "Экран: %s смотрит монитор %d/%d (%dx%d из %dx%d, кадр в %s, q=%d, до %d к/с, не более "
        "%d%% ядра)",
        remote, mon + 1, mons.size(), s.w, s.h, nw, nh, grab::String(s.opts.Format), s.q, s.fps,
        s.cpu);

    s.interval = std::chrono::nanoseconds(1'000'000'000 / s.fps);

    streamLoop loop(
        std::move(s), *Display, *sender, flow, capture, std::move(capErr),
        [this](const grab::Options& o) { return open(o); }, stop_, Times);
    onExit finalStats([&] { loop.WriteStats("итог"); });
    auto result = loop.Run();

    // Clean-up in reverse order of set-up: the statistics (above), keep-awake,
    // then the pointer reporter before the sender it offers to, the
    // acknowledgement reader, and last the capture.
    return result;
}

base::Result<std::unique_ptr<grab::Capturer>> Screen::open(const grab::Options& o) const {
    if (Open) return Open(o);
    return grab::Open(o);
}

std::optional<host::Point> Screen::pointerNow() const {
    if (Pointer) return Pointer();
    return Display->Cursor().Pos;
}

bool Screen::enter(base::Conn& c) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    conns_.insert(&c);
    return true;
}

void Screen::leave(base::Conn& c) {
    std::lock_guard lock(mu_);
    if (auto it = conns_.find(&c); it != conns_.end()) conns_.erase(it);
    idle_.notify_all();
}

bool Screen::watch(AckFlow& flow) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    flows_.insert(&flow);
    return true;
}

void Screen::unwatch(AckFlow& flow) {
    std::lock_guard lock(mu_);
    if (auto it = flows_.find(&flow); it != flows_.end()) flows_.erase(it);
    idle_.notify_all();
}

void Screen::Stop() {
    {
        std::unique_lock lock(mu_);
        stopping_ = true;
        if (listener_ != nullptr) listener_->Close();
        for (base::Conn* c : conns_)
            c->Close();
        for (AckFlow* f : flows_)
            f->Cancel();
    }
    stop_.Raise();
    tasks_.Wait();
    // Connections served on other threads (relay tunnels) and streams run
    // directly end on their own once closed and cancelled; wait for them.
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return conns_.empty() && flows_.empty(); });
}

}  // namespace node
