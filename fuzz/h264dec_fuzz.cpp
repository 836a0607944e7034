// The viewer's H.264 decoder on bytes a host sent: the input is a stream of
// access units, each starting at an access unit delimiter (00 00 01 09), fed
// to one decoder in order. Every unit must give an error or a frame, and a
// frame must be packed NV12 of a size within the limit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vcodec/decoder.h"

namespace {

// Offsets where a delimiter's start code begins (3-byte form; a 4-byte one
// starts one zero earlier, which stays with the unit before and is harmless).
std::vector<std::size_t> cuts(vcodec::View data) {
    std::vector<std::size_t> at = {0};
    for (std::size_t i = 1; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 9) {
            at.push_back(i);
        }
    }
    at.push_back(data.size());
    return at;
}

void check(const vcodec::NV12Frame& f) {
    if (f.Empty()) return;
    if (f.W < 2 || f.H < 2 || f.W > vcodec::kMaxDecodeSide || f.H > vcodec::kMaxDecodeSide ||
        f.W % 2 != 0 || f.H % 2 != 0 || f.Stride != f.W || f.UVBase != f.W * f.H ||
        f.Pix.size() != vcodec::NV12Size(f.W, f.H)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vcodec::View input(data, size);
    const auto at = cuts(input);
    auto d = vcodec::NewDecoder(0, 0);
    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
        auto f = d->Decode(input.subspan(at[i], at[i + 1] - at[i]));
        if (f) check(**f);
    }
    d->Close();
    // Closed: nothing more is decoded, even from new parameter sets.
    if (d->Decode(input)) std::abort();
    return 0;
}
