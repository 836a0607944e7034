/*
 * Ties a capture thread to a caller who pulls frames into its own BGRA buffer. Open connects to
 * the display, picks a monitor and starts the source, which offers pictures into the hand-over.
 * NextInto takes one from there, copies or rescales its changed parts and gives the slot back.
 * Apply switches both ends to a new frame size, and Shutdown stops the thread before the pictures
 * go away.
 */
#include "grab/zmcapture.h"

#include <chrono>

#include "base/format.h"

namespace grab {

namespace {

// Both the upper limit and the fallback: a requested rate of 0 or 120 becomes 60.
constexpr int kMaxFPS = 60;

// Surface mode hands the encoder the capture's own picture buffer; X11 has
// nothing of the kind, so only copies into the caller's buffer exist.
const char* const kNoSurface =
    "раскладка 420v на X11 недоступна: кадры отдаются только копией в BGRA";

}  // namespace

std::expected<std::unique_ptr<ZMCapture>, CaptureOpenError> ZMCapture::Open(int display, int w,
                                                                            int h, int fps,
                                                                            bool nv12,
                                                                            bool cursor) {
    auto dpy = ConnectForCapture();
    if (!dpy) return std::unexpected(dpy.error());

    std::vector<x11::X11Monitor> mons = x11::X11Monitors(dpy->get());
    x11::DisplayOrder(mons);
    // Valid indices run from 0 to size - 1 in the order DisplayOrder leaves, so with two monitors
    // index 2 is refused.
    if (display < 0 || static_cast<std::size_t>(display) >= mons.size()) {
        return std::unexpected(CaptureOpenError{
            base::Format("монитора %d нет, их всего %d", display, mons.size()), false});
    }
    const x11::X11Monitor& mon = mons[static_cast<std::size_t>(display)];
    // One missing dimension replaces both: 1280 x 0 on a 1920 x 1080 monitor opens at 1920 x 1080.
    if (w <= 0 || h <= 0) {
        w = mon.W;
        h = mon.H;
    }
    if (fps < 1 || fps > kMaxFPS) fps = kMaxFPS;
    if (nv12) return std::unexpected(CaptureOpenError{kNoSurface, false});

    // Built before the source, because the capture thread keeps a reference to this object's
    // handover_ and may offer into it as soon as Start has launched it.
    std::unique_ptr<ZMCapture> c(new ZMCapture(w, h));
    auto src = X11Source::Start(std::move(*dpy), mon, w, h, fps, cursor, c->handover_);
    if (!src) return std::unexpected(CaptureOpenError{src.error(), false});
    c->source_ = std::move(*src);
    return c;
}

ZMCapture::~ZMCapture() {
    Shutdown();
}

// The order matters: Stop joins the thread, so no new picture is offered after Clear, and the
// source goes last because the samples point into its images.
void ZMCapture::Shutdown() {
    if (source_) source_->Stop();
    handover_.Clear();
    source_.reset();
}

std::expected<CaptureNextResult, std::string> ZMCapture::NextInto(std::span<std::uint8_t> dst,
                                                                  int w, int h, std::uint32_t fmt,
                                                                  int timeoutMs,
                                                                  std::span<std::int32_t> rects) {
    // The deadline is fixed once on entry, and a negative timeout counts as zero.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (dst.empty() || fmt != kFourccBGRA) return std::unexpected(std::string(kNoSurface));
    if (w <= 0 || h <= 0 ||
        dst.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
        return std::unexpected(
            base::Format("буфер кадра на %d байт мал для кадра %dx%d", dst.size(), w, h));
    }
    auto taken = handover_.Take(deadline, w, h, fmt, rects);
    if (!taken) return std::unexpected(taken.error());
    // No picture is not an error: the caller gets a default result and dst stays untouched.
    if (!*taken) return CaptureNextResult{};
    const Handover::Taken& t = **taken;
    // The sample's pixels lie in one of the source's images, so copying must finish before Release
    // lets that slot be filled again.
    copy(t.sample, dst.data(), w, h, rects, t.count);
    handover_.Release();
    return CaptureNextResult{true, t.count, nullptr};
}

void ZMCapture::copy(const Sample& s, std::uint8_t* dst, int w, int h,
                     std::span<const std::int32_t> rects, int count) {
    const int stride = w * 4;
    const bool same = s.srcW == w && s.srcH == h;
    // The weights depend only on the two sizes, so the scaler is kept between frames and rebuilt
    // when either size changes.
    if (!same && (!scaler_ || !scaler_->Fits(s.srcW, s.srcH, w, h))) {
        scaler_ = std::make_unique<Scaler>(s.srcW, s.srcH, w, h);
    }
    auto draw = [&](node::Rect r) {
        if (same) {
            CopyOpaque(s.pixels, s.stride, dst, stride, w, h, r);
        } else {
            scaler_->Draw(s.pixels, s.stride, dst, stride, r);
        }
    };
    // A count of zero means there is no list of parts to go by, so the whole frame is drawn.
    if (count <= 0) {
        draw(node::Rect{0, 0, w, h});
        return;
    }
    // Rectangles are packed four numbers apiece as left, top, right, bottom in destination pixels;
    // the one at i = 1 occupies rects[4] to rects[7].
    for (int i = 0; i < count; ++i) {
        draw(node::Rect{rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3]});
    }
}

// Both checks come before any change, so a refused call leaves the current configuration in force.
std::expected<void, std::string> ZMCapture::Apply(int w, int h, std::uint32_t fmt) {
    if (fmt != kFourccBGRA) return std::unexpected(std::string(kNoSurface));
    if (w <= 0 || h <= 0) return std::unexpected(base::Format("неверный размер кадра %dx%d", w, h));
    // Adopt first: the frame the source is then asked for belongs to the new
    // configuration, while anything older it still offers is dropped.
    handover_.Adopt(w, h, fmt);
    source_->Reconfigure(w, h);
    return {};
}

}  // namespace grab
