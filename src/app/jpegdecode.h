// JPEG pictures of the screen stream decoded with libjpeg-turbo: colour
// pictures to their Y, Cb and Cr planes (drawn by blitYCbCr), grey ones to
// one byte per pixel. One decoder per stream; not shared between threads.
#pragma once

#include <memory>
#include <span>

#include "app/picture.h"

namespace app {

// The largest picture the viewer draws: each side at most this many pixels,
// and at most kMaxPictureArea pixels in all. Anything larger is refused
// before memory is taken for it.
inline constexpr int kMaxPictureSide = 32767;
inline constexpr long long kMaxPictureArea = 64LL * 1024 * 1024;

// True when a w×h picture is within the caps (and not empty).
bool pictureSizeOK(long long w, long long h);

class JpegDecoder {
  public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // The picture, or null for data that is not a JPEG we draw: broken data,
    // a size over the caps, or a colour space other than YCbCr and grey. The
    // picture belongs to the decoder and stays valid until the next Decode,
    // which reuses its memory.
    const Picture* Decode(std::span<const std::uint8_t> data);

  private:
    void* tj_ = nullptr;  // made on first use
    Picture colour_{YCbCrImage{}};
    Picture grey_{GreyImage{}};
};

}  // namespace app
