// Parallel JPEG encoding of the pieces of one picture.
//
// One process-wide pool of 7 worker threads with a queue of 16 jobs, started
// by the first EncodeParts call that has parts and joined at process exit,
// serves every stream. Each call also works on its own thread, so a full queue
// or busy workers only lower the parallelism. Any number of threads may call
// EncodeParts at once, each with its own buffer list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "dcjpeg/encode.h"
#include "node/geometry.h"

namespace node {

// dcjpeg::Encode with options whose Quality is q.
base::Status EncodeJPEG(dcjpeg::Sink& w, const dcjpeg::Picture& m, int q);

// Encodes the part of img under each rectangle of parts (normalised so that
// its minimum corner comes first and cut to the picture; the JPEG's top-left
// pixel is the part's top-left corner) at quality q into bufs[i], which is
// reset first and then holds the whole stream. bufs is grown with empty
// buffers to at least parts.size() entries; extra entries are left alone. All
// parts are attempted; the first error in part order is returned. img's pixels
// must not change during the call.
base::Status EncodeParts(const dcjpeg::RGBA& img, std::span<const node::Rect> parts, int q,
                         std::vector<std::vector<std::uint8_t>>& bufs);

}  // namespace node
