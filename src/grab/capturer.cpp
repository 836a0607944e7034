/*
 * Adapts the native capture functions to the screen service's capturer interface. Open validates
 * the request and wraps the native handle in a scCapturer, whose Next fills one reused BGRA buffer
 * and turns the flat rectangle list into dirty rectangles. SetFormat switches the native side
 * first and the buffers after it. Once Close has dropped the handle, Next and SetFormat fail with
 * the closed error.
 */
#include "grab/capturer.h"

#include <cstddef>
#include <cstdint>

#include "base/format.h"
#include "grab/native.h"
#include "node/screen/dirty.h"

namespace grab {

namespace {

using node::CaptureFrame;
using node::CaptureOptions;
using node::Capturer;
using node::FormatSwitcher;
using node::PixelFormat;
using node::Rect;

// Beyond this many rectangles the stream loop gets them coarsened.
constexpr int kMergeAbove = 24;

// Built once on first use; the tag lets a caller tell a closed capturer from a failed capture.
const base::Error& errClosed() {
    static const base::Error e = base::Error("захват: уже закрыт").WithTag(base::kClosed);
    return e;
}

// The capturer grab::Open returns, over one native capture.
class scCapturer final : public Capturer, public FormatSwitcher {
  public:
    // Takes the size the native layer settled on, and reserves four integers for each rectangle it
    // can report.
    scCapturer(CaptureHandle handle, int w, int h, PixelFormat format)
        : handle_(std::move(handle)),
          w_(w),
          h_(h),
          format_(format),
          rects_(static_cast<std::size_t>(4 * zmCaptureMaxRects())) {
        alloc();
    }

    void Close() override {
        // A second Close does nothing. The handle goes first, so the capture is shut down before
        // the buffers are freed.
        if (!handle_) return;
        handle_.reset();
        buf_ = {};
        spare_ = {};
    }

    base::Result<CaptureFrame> Next(std::chrono::nanoseconds timeout) override {
        if (!handle_) return base::Fail(errClosed());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
        // Whole milliseconds only: 1.9 ms waits 1, a negative time-out polls with 0, and a huge
        // one is capped so that it fits an int.
        const int wait = ms < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX));
        const bool nv12 = format_ == PixelFormat::NV12;
        // buf_ must still hold the previous frame, since only changed parts are copied into it.
        // NV12 passes an empty span, the request for surface mode.
        auto r = zmCaptureNext(*handle_, wait, nv12 ? std::span<std::uint8_t>() : std::span(buf_),
                               w_, h_, nv12, rects_);
        if (!r) return base::Fail(base::Errorf("захват: %s", r.error()));
        if (!r->frame) return base::Fail(node::ErrCaptureTimeout());

        CaptureFrame f;
        f.W = w_;
        f.H = h_;
        f.Format = format_;
        f.Surface = r->surface;
        if (!nv12) {
            f.BGRA = buf_;
            f.Stride = w_ * 4;
        }
        // A count of -1 means the whole frame and leaves Dirty as constructed, while 0 assigns an
        // empty list.
        if (r->count >= 0) {
            std::vector<Rect> dirty(static_cast<std::size_t>(r->count));
            for (int i = 0; i < r->count; ++i) {
                dirty[i] =
                    Rect{rects_[4 * i], rects_[4 * i + 1], rects_[4 * i + 2], rects_[4 * i + 3]};
            }
            // 24 rectangles pass through unchanged; 25 are merged.
            if (r->count > kMergeAbove) {
                f.Dirty = node::MergeDirty(dirty, w_, h_, w_, h_);
            } else {
                f.Dirty = std::move(dirty);
            }
        }
        return f;
    }

    base::Status SetFormat(PixelFormat f) override {
        if (!handle_) return base::Fail(errClosed());
        if (f == format_) return {};
        // format_ and the buffers change only after this succeeds, so a failure leaves the old
        // format and its buffer in place.
        auto r = zmCaptureApply(*handle_, w_, h_, f == PixelFormat::NV12);
        if (!r) return base::Fail(base::Errorf("захват: %s", r.error()));
        format_ = f;
        alloc();
        return {};
    }

  private:
    // The BGRA buffer is parked while frames come as NV12, so switching back
    // needs no new buffer.
    void alloc() {
        const std::size_t size = static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_) * 4;
        if (format_ == PixelFormat::NV12) {
            if (!buf_.empty()) spare_ = std::move(buf_);
            buf_ = {};
            return;
        }
        // Stale pixels in the parked buffer do no harm, because the first frame after a switch is
        // whole.
        if (spare_.size() == size) {
            buf_ = std::move(spare_);
            spare_ = {};
            return;
        }
        spare_ = {};
        buf_.assign(size, 0);
    }

    CaptureHandle handle_;
    int w_;
    int h_;
    PixelFormat format_;
    std::vector<std::uint8_t> buf_;
    std::vector<std::uint8_t> spare_;
    std::vector<std::int32_t> rects_;
};

}  // namespace

base::Result<std::unique_ptr<Capturer>> Open(const CaptureOptions& o) {
    if (o.Display < 0) return base::Fail("захват: склейка всех мониторов на Linux ещё не сделана");
    if (o.W < 0 || o.H < 0) {
        return base::Fail(base::Errorf("захват: неверный размер кадра %dx%d", o.W, o.H));
    }
    auto opened =
        zmCaptureOpen(o.Display, o.W, o.H, o.FPS, o.Format == PixelFormat::NV12, o.DrawCursor);
    if (!opened) {
        // Wrapping the sentinel with %w lets callers recognise a refused display, whatever the
        // message says.
        if (opened.error().denied) {
            return base::Fail(
                base::Errorf("%w: %s", node::ErrNoCapturePermission(), opened.error().message));
        }
        return base::Fail(base::Errorf("захват: %s", opened.error().message));
    }
    // Uses the opened size, not o.W and o.H, which may be 0 to ask for the monitor's own.
    return std::make_unique<scCapturer>(std::move(opened->handle), opened->w, opened->h, o.Format);
}

}  // namespace grab
