// A picture saved as a PNG file: 8-bit truecolour without alpha (every pixel
// of a remote screen is opaque), default compression.
#pragma once

#include <cstdio>

#include "app/picture.h"
#include "base/error.h"

namespace app {

// Writes img to f. The caller opens and closes f.
base::Status writePNG(std::FILE* f, const RGBAImage& img);

}  // namespace app
