// ADPCM blocks as a viewer receives them: a block that decodes yields
// exactly two codes a byte, decimation samples a code; one that fails
// appends nothing. The same bytes read as PCM go through the encoder, whose
// blocks always decode and end on the encoder's own state.
#include <cstdlib>
#include <span>

#include "node/sound/adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    base::Bytes out = {7};
    if (node::decodeADPCM(out, input)) {
        if (size <= node::kAdpcmHeader) std::abort();
        if (out.size() != 1 + (size - node::kAdpcmHeader) * 2 * 2 * data[3]) std::abort();
    } else if (out.size() != 1) {
        std::abort();
    }

    if (size < 2) return 0;
    const int channels = data[0] % 9;
    const int decimation = data[1] % 4;
    node::adpcmEncoder enc;
    base::Bytes block, decoded;
    const std::span<const std::uint8_t> pcm = input.subspan(2);
    for (auto part : {pcm.first(pcm.size() / 2), pcm.subspan(pcm.size() / 2)}) {
        block.clear();
        enc.encode(block, part, channels, decimation);
        if (block.empty()) continue;
        decoded.clear();
        if (!node::decodeADPCM(decoded, block) || decoded.size() < 2) std::abort();
        const auto last = static_cast<std::int16_t>(decoded[decoded.size() - 2] |
                                                    (decoded[decoded.size() - 1] << 8));
        if (last != enc.PredictorForTests()) std::abort();
    }
    return 0;
}
