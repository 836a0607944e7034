// The viewer's picture of the remote screen: 32-bit pixels (blue, green, red,
// alpha 255; pixel (x, y) at byte y·stride + 4·x) that the stream client draws
// into and the windows or the console viewer read back.
//
// Threads: every method of Screen takes its lock and may be called from any
// thread; the stream thread draws and sizes, readers call Frame and Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "base/rect.h"
#include "vcodec/nv12.h"
#include "view/coverage.h"

namespace view {

// Pixel memory shared between the buffer and whoever still reads it: a reader
// holding a Pixels keeps the memory alive across a resize.
struct Pixels {
    std::shared_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<std::uint8_t> span() const { return {data.get(), data ? size : 0}; }
    explicit operator bool() const { return data != nullptr; }
};

Pixels newPixels(std::size_t size);  // zeroed

// The native drawing target (a window's picture surface).
class Canvas {
  public:
    virtual ~Canvas() = default;
    // Takes the surface for writing; false (nothing taken) when gen is no
    // longer the generation of the current surface.
    virtual bool Begin(std::uint64_t gen) = 0;
    struct Buffer {
        Pixels pix;  // stride·h bytes, or empty when no surface could be made
        int stride = 0;
        std::uint64_t gen = 0;
    };
    // Makes or remakes the surface for w×h pixels.
    virtual Buffer Make(int w, int h) = 0;
    // Gives the surface back after Begin.
    virtual void End() = 0;
    // Asks for the surface's content to be shown; returns at once. part is
    // the rectangle of the picture that changed (its pixels, within the
    // picture): a window repaints that and no more.
    virtual void Present(const base::Rect& part) = 0;
};

// The native H.264 display. Frame gets the parameter sets found in the same
// packet (empty when none), the access unit with 4-byte big-endian lengths,
// and the key-frame flag; Stop says pictures come as pixels again.
class VideoSink {
  public:
    virtual ~VideoSink() = default;
    virtual void Frame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                       std::span<const std::uint8_t> avcc, bool key) = 0;
    virtual void Stop() = 0;
};

// A decoded colour JPEG: full-range Y, Cb and Cr planes with the chroma
// subsampling factors of its ratio (4:4:4 is 1,1; 4:2:0 is 2,2; ...).
struct YCbCrImage {
    int W = 0, H = 0;
    std::vector<std::uint8_t> Y, Cb, Cr;
    int YStride = 0, CStride = 0;
    int HFactor = 1, VFactor = 1;
};

// Any other image: one grey byte per pixel.
struct GreyImage {
    int W = 0, H = 0;
    std::vector<std::uint8_t> Pix;
    int Stride = 0;
};

using Picture = std::variant<YCbCrImage, GreyImage>;

// An RGBA copy of a picture, 4·W bytes per row.
struct RGBAImage {
    int W = 0, H = 0;
    std::vector<std::uint8_t> Pix;
};

// The live picture: Pix stays valid while the caller holds it.
struct FrameView {
    Pixels Pix;
    int W = 0, H = 0, Stride = 0;
    std::uint64_t Stamp = 0;
    // Every pixel has been drawn since the buffer was last sized: the first
    // picture may come in parts, and only then is it the whole screen.
    bool Whole = false;
};

class Screen {
  public:
    // Attaches both outputs (either may be null) and forgets the pixels.
    void Attach(std::shared_ptr<Canvas> out, std::shared_ptr<VideoSink> vid);
    std::shared_ptr<VideoSink> video() const;
    // Sizes the buffer; sizes of 0 or less, or the current size, change
    // nothing.
    void resize(int w, int h);
    // Draws a decoded picture with its top-left corner at (x, y). Before any
    // sizing, or when the canvas refuses twice, the picture is dropped.
    void put(const Picture& img, int x, int y);
    // Draws a decoded H.264 picture, resizing to it first when needed.
    void putNV12(const vcodec::NV12Frame& f);
    FrameView Frame() const;
    // An RGBA copy, or an empty image (W = 0) when there are no pixels.
    RGBAImage Image() const;

  private:
    void sizeLocked(int w, int h);

    mutable std::mutex mu_;
    std::shared_ptr<Canvas> out_;
    std::shared_ptr<VideoSink> vid_;
    Pixels pix_;
    int stride_ = 0;
    std::uint64_t gen_ = 0;
    int w_ = 0, h_ = 0;
    std::uint64_t stamp_ = 0;
    Coverage drawn_;
};

// Write an image into pixels of the given stride with its corner at (x, y).
// Neither clips to a width: only bytes outside the list are skipped (pixel by
// pixel for a grey image, whole rows for YCbCr).
void blitBGRA(std::span<std::uint8_t> pixels, int stride, int x, int y, const Picture& img);
void blitYCbCr(std::span<std::uint8_t> pixels, int stride, int x, int y, const YCbCrImage& m);

RGBAImage bgraToRGBA(std::span<const std::uint8_t> pixels, int w, int h, int stride);

}  // namespace view
