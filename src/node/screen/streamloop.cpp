#include "node/screen/streamloop.h"

#include <utility>

#include "base/duration.h"
#include "base/log.h"
#include "dcjpeg/sink.h"
#include "node/say.h"
#include "node/screen/jpegparallel.h"
#include "node/screen/permute.h"
#include "node/screen/wholebands.h"

namespace node {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// Both callers of the band encoder split for the pool's seven workers plus the
// stream's own thread.
constexpr int kCores = 8;
// More changed rectangles than this, or more than half the picture, and the
// frame goes whole.
constexpr std::size_t kMaxParts = 24;
constexpr double kWholeFraction = 0.5;
// Below this many pixels, parts are coded one after the other on the stream
// thread: handing them to the pool costs more than it saves.
constexpr std::int64_t kParallelArea = 120000;

base::Error Stopped() {
    return base::Error("показ остановлен: служба экрана закрывается");
}

}  // namespace

streamLoop::streamLoop(streamSettings s, node::Display& display, Sender& sender, AckFlow& flow,
                       std::unique_ptr<node::Capturer>& capture, std::optional<base::Error> capErr,
                       CaptureOpener open, streamVideo video, const base::Done& stop,
                       const ScreenTimes& times)
    : s_(std::move(s)),
      display_(display),
      sender_(sender),
      flow_(flow),
      capture_(capture),
      capErr_(std::move(capErr)),
      open_(std::move(open)),
      stop_(stop),
      times_(times),
      alloc_([this](std::size_t n) { return sender_.Buffer(n); }),
      lock_([&display] { return display.Locked(); }),
      cong_(s_.q),
      refiner_(s_.w, s_.h),
      cold_(std::move(video.cold)),
      video_({.remote = s_.remote,
              .w = s_.w,
              .h = s_.h,
              .fps = s_.fps,
              .lan = s_.lan,
              .autoSwitch = s_.codec == "auto"},
             std::move(video.open), std::move(video.enc), video.bitrate, s_.surfaces, load_, cold_,
             cong_, refiner_),
      pix_(static_cast<std::size_t>(s_.w) * static_cast<std::size_t>(s_.h) * 4) {
    period_.start = Steady::now();
}

dcjpeg::RGBA streamLoop::picture() const {
    return {pix_.data(), static_cast<std::ptrdiff_t>(s_.w) * 4, {0, 0, s_.w, s_.h}};
}

base::Status streamLoop::Run() {
    for (;;) {
        if (auto st = cycle(); !st) return st;
    }
}

base::Status streamLoop::cycle() {
    if (stop_.Raised()) return base::Fail(ended());
    const auto start = Steady::now();
    c_ = {};

    sender_.Drain([this](const SendReport& r) {
        cong_.Observe(r.Took, r.N, s_.interval);
        c_.send += r.Took;
    });
    if (!flow_.Wait(cong_, s_.interval)) {
        if (stop_.Raised()) return base::Fail(ended());
        return base::Fail("зритель перестал подтверждать кадры");
    }
    cong_.LoopDone();

    if (s_.nocur) {
        const std::uint16_t kind = display_.Cursor().Kind;
        if (kind != lastCursor_) {
            if (auto st = sender_.Send({PackCursor(alloc_, kind)}); !st) return st;
            lastCursor_ = kind;
        }
    }

    const bool locked = lock_.Locked();
    if (locked && !lockedAt_) {
        lockedAt_ = Steady::now();
        base::Logf(
            "Экран: %s — компьютер заблокирован; картинку отдаём, ввод в поле пароля не пройдёт",
            s_.remote);
    }

    if (capErr_ && base::Is(*capErr_, node::kNoCapturePermission)) return noticeCycle();

    if (lockedAt_ && !locked) {
        base::Logf(
            "Экран: %s — компьютер разблокирован через %s", s_.remote,
            base::DurationText(RoundTo(Steady::now() - *lockedAt_, std::chrono::seconds(1))));
        lockedAt_.reset();
    }

    const auto wait =
        !video_.Open() && refiner_.Pending(cong_.wantQ()) ? times_.RefineCapture : times_.Capture;
    const auto capStart = Steady::now();
    auto frame = capture_->Next(wait);
    c_.capture = Steady::now() - capStart;
    if (frame) {
        capErr_.reset();
    } else {
        capErr_ = frame.error();
    }

    bool pictureCycle = false;
    base::Status st;
    if (!frame) {
        if (base::Is(frame.error(), base::kTimeout)) {
            st = stillCycle(pictureCycle);
        } else if (base::Is(frame.error(), node::kNoCapturePermission)) {
            st = heartbeat();
        } else {
            return base::Fail(base::Errorf("съёмка: %w", frame.error()));
        }
    } else {
        const node::CaptureFrame& f = *frame;
        if (f.W != s_.w || f.H != s_.h) {
            return base::Fail(base::Errorf("захват отдал кадр %dx%d вместо обещанных %dx%d", f.W,
                                           f.H, s_.w, s_.h));
        }
        if (f.Format == node::PixelFormat::NV12 || f.BGRA.empty()) {
            shown_ = {};
        } else {
            shown_ = f.BGRA;
            shownStride_ = f.Stride;
        }
        c_.bytes = 0;
        node::RectList rects = f.Dirty;
        node::ClampRects(rects, s_.w, s_.h);
        const double changed = node::DirtyFraction(rects, s_.w, s_.h);
        const bool whole =
            needWhole_ || !rects || rects->size() > kMaxParts || changed > kWholeFraction;
        // A switch either way starts the new codec with a whole picture; this
        // cycle keeps the decision above.
        const auto sw = video_.Decide(capture_.get());
        if (sw != videoPath::Switch::None) needWhole_ = true;
        if (video_.Open() && sw != videoPath::Switch::ToH264) video_.UpdateBitrate();
        keepShown();
        if (rects && rects->empty() && !needWhole_) {
            bool sent = false;
            st = refine(sent);
            if (st && !sent) st = heartbeat();
        } else if (video_.Open()) {
            st = sendH264(f, pictureCycle);
            keepShown();
        } else if (f.Format == node::PixelFormat::NV12) {
            // The capture has not yet followed a switch back to BGRA.
            st = heartbeat();
        } else {
            pictureCycle = true;
            st = sendJPEG(f, rects, whole);
        }
        if (st && pictureCycle) load_.Observe(changed, whole, c_.bytes);
    }
    if (!st) return st;

    const auto pace =
        Pace(Steady::now() - start, c_.capture, c_.engine, s_.cpu, cong_.extraDelay());
    if (pictureCycle) {
        ++period_.pictures;
        period_.work += pace.Work;
        period_.capture += c_.capture;
        period_.convert += c_.convert;
        period_.encode += c_.encode;
        period_.engine += c_.engine;
        period_.build += c_.build;
        period_.queue += c_.queue;
        period_.send += c_.send;
        period_.sleep += pace.Sleep;
        period_.bytes += c_.bytes;
    }
    if (Steady::now() - period_.start > times_.Stats) WriteStats(video_.Open() ? "H.264" : "JPEG");
    if (pace.Sleep > nanoseconds::zero()) stop_.WaitFor(pace.Sleep);
    return {};
}

base::Error streamLoop::ended() {
    if (auto err = sender_.Failure()) {
        return base::Errorf("показ оборван: зрителю не пишется: %w", *err);
    }
    return Stopped();
}

base::Status streamLoop::noticeCycle() {
    // The viewer sees why there is no screen; the capture is retried after
    // each showing, so granting access brings the screen without a reconnect.
    if (notice_.Pix.empty()) notice_ = noticeImage(s_.w, s_.h, noticeLines);
    refiner_.Forget();
    if (auto* enc = video_.Encoder()) {
        if (noticeBGRA_.empty()) {
            noticeBGRA_ = notice_.Pix;
            for (std::size_t i = 0; i + 3 < noticeBGRA_.size(); i += 4)
                std::swap(noticeBGRA_[i], noticeBGRA_[i + 2]);
        }
        auto out = enc->EncodeBGRA(noticeBGRA_, s_.w * 4);
        if (!out) return base::Fail(base::Errorf("сжатие надписи H.264: %w", out.error()));
        if (!out->Data.empty()) {
            if (auto st = queue(PackH264(alloc_, out->Data, out->Key), out->Data.size()); !st) {
                return st;
            }
        }
    } else if (auto st = sendImage(notice_.View(), {0, 0, s_.w, s_.h}, -1, 0); !st) {
        return st;
    }
    stop_.WaitFor(times_.NoticeRetry);
    if (!capture_) {
        if (auto c = open_(s_.opts)) {
            capture_ = std::move(*c);
            capErr_.reset();
        }
    }
    return {};
}

base::Status streamLoop::heartbeat() {
    return sender_.Send({PackIdle(alloc_)});
}

base::Status streamLoop::stillCycle(bool& picture) {
    picture = false;
    if (video_.Open() && video_.Decide(capture_.get()) == videoPath::Switch::ToJPEG) {
        needWhole_ = true;
        keepShown();
    }
    // Back in JPEG with a whole picture owed: no frame comes while the screen
    // stays still, so it goes out from the capture's current picture.
    if (!video_.Open() && needWhole_ && !shown_.empty()) {
        const node::CaptureFrame f{.BGRA = shown_,
                                   .Stride = shownStride_,
                                   .W = s_.w,
                                   .H = s_.h,
                                   .Dirty = std::nullopt,
                                   .Format = node::PixelFormat::BGRA,
                                   .Surface = nullptr};
        picture = true;
        auto st = sendJPEG(f, std::nullopt, true);
        if (st) load_.Observe(0, true, c_.bytes);
        return st;
    }
    bool sent = false;
    auto st = refine(sent);
    if (st && !sent) st = heartbeat();
    return st;
}

void streamLoop::keepShown() {
    // A capture asked for NV12 parks its BGRA buffer.
    if (formatFor(video_.Encoder(), video_.Surfaces()) == node::PixelFormat::NV12) shown_ = {};
}

base::Status streamLoop::refine(bool& sent) {
    sent = false;
    const int wantQ = cong_.wantQ();
    if (video_.Open() || !refiner_.Pending(wantQ) || !cong_.Calm()) return {};
    const std::int64_t capacity = cong_.CapacityBits();
    const std::vector<node::Rect> rects = refiner_.Batch(wantQ, capacity, SteadyNow());
    if (rects.empty()) return {};
    if (auto st = EncodeParts(picture(), rects, wantQ, bands_); !st) {
        return base::Fail(base::Errorf("сжатие куска: %w", st.error()));
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (auto st = sendPart(bands_[i], rects[i].Left, rects[i].Top); !st) return st;
        total += static_cast<std::int64_t>(bands_[i].size());
    }
    refiner_.Sent(rects, wantQ, total, capacity, SteadyNow());
    sent = true;
    return {};
}

void streamLoop::convertRect(const node::CaptureFrame& f, const node::Rect& r) {
    const node::Rect c = r.Intersect({0, 0, f.W, f.H});
    if (c.Empty()) return;
    const std::size_t dstAt = (static_cast<std::size_t>(c.Top) * s_.w + c.Left) * 4;
    const std::size_t srcAt = static_cast<std::size_t>(c.Top) * f.Stride + c.Left * 4;
    if (srcAt >= f.BGRA.size()) return;
    node::BGRAToRGBA(std::span(pix_).subspan(dstAt), s_.w * 4, f.BGRA.subspan(srcAt), f.Stride,
                     c.Width(), c.Height());
}

base::Status streamLoop::sendJPEG(const node::CaptureFrame& f, const node::RectList& rects,
                                  bool whole) {
    const int q = cong_.q();
    if (whole) {
        const auto t = Steady::now();
        node::BGRAToRGBA(pix_, s_.w * 4, f.BGRA, f.Stride, s_.w, s_.h);
        c_.convert += Steady::now() - t;
        const std::vector<node::Rect> bands = WholeBands(s_.w, s_.h, s_.ack, s_.parts, needWhole_);
        if (!bands.empty()) {
            const auto te = Steady::now();
            auto st = EncodeParts(picture(), bands, q, bands_);
            c_.encode += Steady::now() - te;
            if (!st) return base::Fail(base::Errorf("сжатие куска: %w", st.error()));
            for (std::size_t i = 0; i < bands.size(); ++i) {
                if (auto s = sendPart(bands_[i], bands[i].Left, bands[i].Top); !s) return s;
            }
        } else {
            if (auto st = sendPicture({0, 0, s_.w, s_.h}, -1, 0); !st) return st;
            needWhole_ = false;
        }
        refiner_.NoteWhole(q);
        return {};
    }

    const auto t = Steady::now();
    for (const auto& r : *rects)
        convertRect(f, r);
    c_.convert += Steady::now() - t;
    const std::vector<node::Rect> parts =
        (s_.ack && !s_.parts) ? *rects : SplitForCores(*rects, kCores);
    if ((!s_.ack || s_.parts) && parts.size() >= 2 && rectsArea(parts) >= kParallelArea) {
        const auto te = Steady::now();
        auto st = EncodeParts(picture(), parts, q, bands_);
        c_.encode += Steady::now() - te;
        if (!st) return base::Fail(base::Errorf("сжатие куска: %w", st.error()));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (auto s = sendPart(bands_[i], parts[i].Left, parts[i].Top); !s) return s;
        }
    } else {
        for (const auto& p : parts) {
            if (auto st = sendPicture(p, p.Left, p.Top); !st) return st;
        }
    }
    refiner_.NoteSent(parts, q);
    return {};
}

base::Status streamLoop::sendH264(const node::CaptureFrame& f, bool& picture) {
    picture = false;
    auto out = video_.Encode(f, capture_.get());
    if (!out) return base::Fail(out.error());
    if (out->SurfaceRefused) return heartbeat();
    picture = true;
    c_.encode += out->Took;
    c_.engine += out->Waited;
    // An empty result: the encoder is still filling its pipeline.
    if (out->Data.empty()) return {};
    const auto t = Steady::now();
    base::Bytes packet = PackH264(alloc_, out->Data, out->Key);
    c_.build += Steady::now() - t;
    if (auto st = queue(std::move(packet), out->Data.size()); !st) return st;
    needWhole_ = false;
    return {};
}

base::Status streamLoop::sendPicture(const node::Rect& r, int x, int y) {
    return sendImage(picture(), r, x, y);
}

base::Status streamLoop::sendImage(const dcjpeg::RGBA& src, const node::Rect& r, int x, int y) {
    jpeg_.clear();
    const auto t = Steady::now();
    dcjpeg::VectorSink sink(jpeg_);
    auto st = x < 0 ? EncodeJPEG(sink, src, cong_.q())
                    : EncodeJPEG(sink, src.SubImage({r.Left, r.Top, r.Right, r.Bottom}), cong_.q());
    c_.encode += Steady::now() - t;
    if (!st) return st;
    return sendPart(jpeg_, x, y);
}

base::Status streamLoop::sendPart(std::span<const std::uint8_t> jpeg, int x, int y) {
    const auto t = Steady::now();
    base::Bytes packet = PackJPEG(alloc_, jpeg, x, y);
    c_.build += Steady::now() - t;
    return queue(std::move(packet), jpeg.size());
}

base::Status streamLoop::queue(base::Bytes packet, std::size_t payload) {
    if (TraceFrames()) traceTmp("кадр->сокет %d Б", payload);
    const auto t = Steady::now();
    auto st = sender_.Send({std::move(packet)});
    c_.queue += Steady::now() - t;
    if (!st) return st;
    c_.bytes += static_cast<std::int64_t>(payload);
    flow_.NoteSent(t);
    return {};
}

void streamLoop::WriteStats(std::string_view label) {
    if (period_.pictures == 0) return;
    const auto now = Steady::now();
    const auto length = now - period_.start;
    const double secs = std::chrono::duration<double>(length).count();
    const std::int64_t n = period_.pictures;
    const auto avg = [n](nanoseconds sum) {
        const std::int64_t us = sum.count() / n / 1000;
        return static_cast<double>(us) / 1000.0;
    };
    const std::int64_t kbps =
        secs > 0 ? static_cast<std::int64_t>(static_cast<double>(period_.bytes) / secs) / 1024 : 0;
    base::Logf(
        "Экран: %s: %d кадров за %s (%.0f/с), %d КБ/с; %s; на кадр: работа %.1f мс (съёмка %.1f, "
        "перевод цветов %.1f, сжатие %.1f из них ожидание видеодвижка %.1f, сборка пакета %.1f, "
        "очередь отправки %.1f, отправка %.1f), сон %.1f мс",
        label, n, base::DurationText(RoundTo(length, std::chrono::seconds(1))),
        secs > 0 ? static_cast<double>(n) / secs : 0.0, kbps, PathSummary(cong_, s_.interval),
        avg(period_.work), avg(period_.capture), avg(period_.convert), avg(period_.encode),
        avg(period_.engine), avg(period_.build), avg(period_.queue), avg(period_.send),
        avg(period_.sleep));
    period_ = {};
    period_.start = now;
}

}  // namespace node
