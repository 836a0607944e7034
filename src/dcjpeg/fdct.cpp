/*
 * Runs the column and row kernels in turn over one block, through scratch arrays because the
 * kernels' pointers are __restrict.
 */
#include "dcjpeg/fdct.h"

#include <cstring>

#include "dcjpeg/kernels.h"

namespace dcjpeg {

namespace {

// The two passes, in place.
void fdctCols(std::int32_t block[64]) {
    alignas(64) std::int32_t t[64];
    kernel::colsPass(block, 8, t);
    std::memcpy(block, t, sizeof t);
}

void fdctRows(std::int32_t block[64]) {
    alignas(64) std::int32_t t[64];
    kernel::rowsPassT(block, t);
    // rowsPassT leaves coefficient (v, u) at 8·u + v; this restores row-major order.
    kernel::transpose(t, block);
}

}  // namespace

void fdctForTests(std::int32_t block[64]) {
    fdctCols(block);
    fdctRows(block);
}

}  // namespace dcjpeg
