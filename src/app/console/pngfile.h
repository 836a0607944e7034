// A picture saved as a PNG file: 8-bit truecolour without alpha (every pixel
// of a remote screen is opaque), default compression.
#pragma once

#include <cstdio>

#include "base/error.h"
#include "view/picture.h"

namespace app {

// Writes img to f. The caller opens and closes f.
base::Status writePNG(std::FILE* f, const view::RGBAImage& img);

}  // namespace app
