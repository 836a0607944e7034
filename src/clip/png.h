// The cheap check that bytes are a PNG image before they go on the
// clipboard: signature, header chunk and (for palette images) the palette,
// each with a valid checksum. The pixel data is not decoded.
#pragma once

#include <cstdint>
#include <span>

namespace clip {

// The bytes parse as PNG up to the point where the image's size and colour
// model are known.
bool PngHeaderOK(std::span<const std::uint8_t> png);

// The bytes start with the 8-byte PNG signature.
bool HasPngSignature(std::span<const std::uint8_t> data);

}  // namespace clip
