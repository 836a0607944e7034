/*
 * Owns the pixel buffer of the remote screen and draws decoded pictures into it. Drawing takes the
 * lock, writes the pixels, records them in drawn_, raises stamp_ and asks the canvas, if there is
 * one, to show the change. The buffer comes from sizeLocked, which prefers the canvas's surface
 * and falls back to heap memory. Readers get either the shared buffer with its stamp or a
 * converted copy.
 */
#include "view/picture.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace view {

Pixels newPixels(std::size_t size) {
    Pixels p;
    p.data = std::make_shared<std::uint8_t[]>(size);  // value-initialised: zeroed
    p.size = size;
    return p;
}

void Screen::Attach(std::shared_ptr<Canvas> out, std::shared_ptr<VideoSink> vid) {
    std::lock_guard lock(mu_);
    out_ = std::move(out);
    vid_ = std::move(vid);
    // Without pixels put draws nothing until the next sizing, which then asks the new canvas for
    // memory even at the old size.
    pix_ = {};
    stride_ = w_ = h_ = 0;
    drawn_.Reset(0, 0);
}

std::shared_ptr<VideoSink> Screen::video() const {
    std::lock_guard lock(mu_);
    return vid_;
}

void Screen::resize(int w, int h) {
    std::lock_guard lock(mu_);
    sizeLocked(w, h);
}

// The caller holds mu_, which cannot be locked twice by one thread. An unchanged size is skipped
// only while pix_ is set, so a caller clears pix_ first to force a new buffer.
void Screen::sizeLocked(int w, int h) {
    if (w == w_ && h == h_ && pix_) return;
    if (w <= 0 || h <= 0) return;
    pix_ = {};
    if (out_) {
        Canvas::Buffer b = out_->Make(w, h);
        const std::size_t need = static_cast<std::size_t>(b.stride) * static_cast<std::size_t>(h);
        // The surface must hold h rows of at least 4·w bytes: 100×50 needs a stride of 400 or
        // more, and with a stride of 512 it needs 25600 bytes. Otherwise heap memory is used.
        if (b.pix && b.stride >= 4 * w && b.pix.size >= need) {
            pix_ = std::move(b.pix);
            stride_ = b.stride;
            gen_ = b.gen;
        }
    }
    if (!pix_) {
        stride_ = 4 * w;
        pix_ = newPixels(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(h));
    }
    w_ = w;
    h_ = h;
    drawn_.Reset(w, h);
    // A new buffer counts as a change too, so a reader comparing stamps notices it before anything
    // is drawn.
    ++stamp_;
}

void Screen::put(const Picture& img, int x, int y) {
    std::lock_guard lock(mu_);
    if (!pix_) return;
    if (out_ && !out_->Begin(gen_)) {
        // The native surface was replaced: fetch the new one and try once more.
        const int w = w_, h = h_;
        // Cleared so that sizeLocked does not return early on the unchanged size. The new buffer
        // starts with nothing drawn, so parts put into the old one no longer count.
        pix_ = {};
        sizeLocked(w, h);
        if (!pix_ || !out_->Begin(gen_)) return;
    }
    blitBGRA(pix_.span(), stride_, x, y, img);
    const auto [iw, ih] = std::visit([](const auto& m) { return std::pair{m.W, m.H}; }, img);
    drawn_.Add(x, y, iw, ih);
    ++stamp_;
    if (out_) {
        // The drawn part within the picture; in 64 bits, since a corner
        // plus a size may pass the int range.
        const auto clip = [](std::int64_t v, int limit) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, limit));
        };
        // A picture 50 wide at x = -10 gives the edges 0 and 40; one wholly past the right side
        // gives w_ twice, an empty part.
        const base::Rect part{clip(x, w_), clip(y, h_), clip(std::int64_t{x} + iw, w_),
                              clip(std::int64_t{y} + ih, h_)};
        out_->Present(part.Empty() ? base::Rect{} : part);
        out_->End();
    }
}

void Screen::putNV12(const vcodec::NV12Frame& f) {
    std::lock_guard lock(mu_);
    if (!pix_ || f.W != w_ || f.H != h_) {
        pix_ = {};
        sizeLocked(f.W, f.H);
        if (!pix_) return;
    }
    const std::size_t row = 4 * static_cast<std::size_t>(w_);
    // NV12ToBGRA writes rows of exactly 4·W bytes. A surface with padded rows, say 5504 bytes for
    // 1366 pixels (5464), therefore gets them through a temporary, row by row.
    if (static_cast<std::size_t>(stride_) == row) {
        if (!vcodec::NV12ToBGRA(f, pix_.span())) return;
    } else {
        std::vector<std::uint8_t> tmp(row * static_cast<std::size_t>(h_));
        if (!vcodec::NV12ToBGRA(f, tmp)) return;
        for (int r = 0; r < h_; ++r) {
            std::memcpy(pix_.data.get() + static_cast<std::size_t>(r) * stride_,
                        tmp.data() + r * row, row);
        }
    }
    drawn_.All();
    ++stamp_;
    if (out_) out_->Present({0, 0, w_, h_});
}

FrameView Screen::Frame() const {
    std::lock_guard lock(mu_);
    // This shares the memory instead of copying it: the pixels outlive a resize, but later drawing
    // into the same buffer shows through the view.
    return {pix_, w_, h_, stride_, stamp_, drawn_.Whole()};
}

RGBAImage Screen::Image() const {
    std::lock_guard lock(mu_);
    if (!pix_ || w_ <= 0 || h_ <= 0) return {};
    return bgraToRGBA(pix_.span(), w_, h_, stride_);
}

namespace {

void blitGrey(std::span<std::uint8_t> pixels, int stride, int x, int y, const GreyImage& m) {
    const auto size = static_cast<std::int64_t>(pixels.size());
    for (int py = 0; py < m.H; ++py) {
        const std::uint8_t* src = m.Pix.data() + static_cast<std::size_t>(py) * m.Stride;
        for (int px = 0; px < m.W; ++px) {
            // Computed in 64 bits because y·stride may pass the int range. Only the final offset
            // is tested: with a stride of 400, the pixel at x = 100, y = 0 has offset 400, the
            // start of row 1.
            const std::int64_t off = (static_cast<std::int64_t>(y) + py) * stride +
                                     4 * (static_cast<std::int64_t>(x) + px);
            if (off < 0 || off + 3 >= size) continue;
            // A grey value v is the 16-bit colour v·257 for each channel; its
            // top byte is v again.
            const std::uint8_t v = src[px];
            std::uint8_t* d = pixels.data() + off;
            d[0] = v;
            d[1] = v;
            d[2] = v;
            d[3] = 255;
        }
    }
}

}  // namespace

void blitBGRA(std::span<std::uint8_t> pixels, int stride, int x, int y, const Picture& img) {
    if (const auto* ycc = std::get_if<YCbCrImage>(&img)) {
        blitYCbCr(pixels, stride, x, y, *ycc);
    } else {
        // Picture has just two alternatives, so this one must be grey; with a third added,
        // std::get would throw here.
        blitGrey(pixels, stride, x, y, std::get<GreyImage>(img));
    }
}

// The source must hold h rows at the given stride, which is not checked here. Padding is dropped,
// and alpha is set to 255 whatever the source holds.
RGBAImage bgraToRGBA(std::span<const std::uint8_t> pixels, int w, int h, int stride) {
    RGBAImage out{w, h, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(w) * h)};
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* s = pixels.data() + static_cast<std::size_t>(r) * stride;
        std::uint8_t* d = out.Pix.data() + 4 * static_cast<std::size_t>(w) * r;
        for (int c = 0; c < w; ++c) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
            s += 4;
            d += 4;
        }
    }
    return out;
}

}  // namespace view
