// The PNG check before an image goes on the clipboard: whatever the bytes,
// it answers without reading outside them, and it never accepts bytes
// without the signature and a whole header chunk.
#include <cstdlib>
#include <span>

#include "clip/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> png(data, size);
    const bool ok = clip::PngHeaderOK(png);
    // Signature (8) + IHDR chunk (4 + 4 + 13 + 4).
    if (ok && (!clip::HasPngSignature(png) || size < 33)) std::abort();
    return 0;
}
