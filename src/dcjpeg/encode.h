// dcjpeg: the system's own baseline JPEG writer.
//
// Encode writes one picture as a baseline sequential JPEG stream: SOI, DQT,
// SOF0, DHT, SOS, the entropy-coded data, EOI; no APPn, comment or restart
// interval. Colour pictures are YCbCr 4:2:0 (16×16 MCUs), gray pictures one
// component. Samples beyond the right and bottom edges repeat the last column
// and row.
//
// Any number of encodes may run at once on different pictures and sinks; they
// share only read-only tables.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "dcjpeg/image.h"
#include "dcjpeg/sink.h"

namespace dcjpeg {

struct Options {
    // Limited to 1..100; without options the quality is 75.
    int Quality = 75;
};

// The error of a picture 65536 pixels or more wide or high (nothing written).
inline constexpr std::string_view kErrTooLarge = "jpeg: image is too large to encode";

// Encodes m into w. A w that is a dcjpeg::writer is written to directly (and
// flushed at the end); any other sink is written through a 4096-byte buffered
// writer. The first write error stops all later writes (the sink keeps a
// truncated stream) and is returned after the rest of the picture is walked.
base::Status Encode(Sink& w, const Picture& m, std::optional<Options> o = std::nullopt);

}  // namespace dcjpeg
