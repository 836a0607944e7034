// The writer's own fixed-point forward DCT: a column pass then a
// row pass on signed 32-bit integers with the writer's fixed constants. The result is
// eight times the standard's FDCT of the level-shifted block, within one unit.
//
// The writer itself runs the same passes inlined into its scan loop
// (kernel::fdctT); this block-at-a-time form is kept for the tests, which
// check it against the literal reference and the true DCT.
#pragma once

#include <cstdint>

namespace dcjpeg {

// block holds 64 samples (0..255, not level-shifted) in row-major order and
// receives the coefficients in place: coefficient (v, u) at index 8·v + u.
void fdctForTests(std::int32_t block[64]);

}  // namespace dcjpeg
