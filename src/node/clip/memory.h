// What the readers of one clipboard on one side share, for as long as that
// side runs: the image read once per change, the image placed here for the
// other computer (never announced back) and the description of the files
// copied last.
#pragma once

#include "node/clip/files.h"
#include "node/clip/imagecache.h"
#include "node/clip/imagerules.h"

namespace node {

struct ClipMemory {
    ImageCache Images;
    PlacedImage Placed;
    DescribedFiles Files;
};

}  // namespace node
