// A literal, unoptimised transcription of the writer's rules used to check the real
// writer byte for byte: per-pixel conversion through the quadrant converters,
// scale, the two DCT passes written out per column and per row, divForTests, and a
// 32-bit bit accumulator drained one byte at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "dcjpeg/image.h"

namespace reftest {

std::vector<std::uint8_t> ReferenceEncode(const dcjpeg::Picture& m, int quality);

// The Huffman symbols of the entropy-coded data of a gray picture of `blocks`
// blocks (luminance tables), in order: per block the DC size category, then
// every AC symbol (run << 4 | size, F0h, 00h). Stuffed 00h bytes are skipped.
// ok is false when the data ends early or holds an unknown code.
struct Symbols {
    bool ok = false;
    std::vector<int> symbols;
    std::size_t bitsLeft = 0;  // bits after the last block (padding)
    bool paddingAllOnes = false;
};
Symbols DecodeGraySymbols(const std::vector<std::uint8_t>& entropy, int blocks);

// The two DCT passes exactly as the rules word them.
void RefFdct(std::int32_t b[64]);

}  // namespace reftest
