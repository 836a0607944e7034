// JPEG pictures of the screen stream decoded with libjpeg-turbo: colour
// pictures to their Y, Cb and Cr planes (drawn by blitYCbCr), grey ones to
// one byte per pixel. One decoder per stream; not shared between threads.
#pragma once

#include <memory>
#include <span>

#include "view/picture.h"

namespace view {

class JpegDecoder {
  public:
    // The picture, or null for data that is not a JPEG we draw: broken data,
    // a size over the caps, or a colour space other than YCbCr and grey. The
    // picture belongs to the decoder and stays valid until the next Decode,
    // which reuses its memory.
    const Picture* Decode(std::span<const std::uint8_t> data);

  private:
    // libjpeg-turbo's handle, made on first use.
    struct TjClose {
        void operator()(void* tj) const;
    };
    std::unique_ptr<void, TjClose> tj_;
    Picture colour_{YCbCrImage{}};
    Picture grey_{GreyImage{}};
};

}  // namespace view
