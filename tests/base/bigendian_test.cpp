/*
 * Checks that 32-bit and 16-bit values are written high byte first and read back unchanged, with
 * one table of values and expected bytes for each width.
 */
#include "base/bigendian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// High byte first, every bit kept, and nothing written past the value.
TEST(BigEndian, WritesHighByteFirstAndReadsBack) {
    const struct {
        std::uint32_t v;
        std::array<std::uint8_t, 4> bytes;
    } cases32[] = {
        {0, {0, 0, 0, 0}},
        {0x01020304u, {1, 2, 3, 4}},
        {0x80FF007Fu, {0x80, 0xFF, 0x00, 0x7F}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases32) {
        SCOPED_TRACE(c.v);
        // One byte longer than the value and filled with 9, so a write that runs over shows in the
        // last byte: 0x01020304 must leave 1, 2, 3, 4, 9.
        std::array<std::uint8_t, 5> b{9, 9, 9, 9, 9};
        base::PutBE32(b.data(), c.v);
        EXPECT_EQ((std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]}), c.bytes);
        EXPECT_EQ(b[4], 9);
        EXPECT_EQ(base::GetBE32(c.bytes.data()), c.v);
    }

    const struct {
        std::uint16_t v;
        std::array<std::uint8_t, 2> bytes;
    } cases16[] = {
        {0, {0, 0}},
        {0x0102, {1, 2}},
        {0x80FF, {0x80, 0xFF}},
        {0xFFFF, {0xFF, 0xFF}},
    };
    for (const auto& c : cases16) {
        SCOPED_TRACE(c.v);
        // The same guard for two bytes: 0x0102 must leave 1, 2, 9.
        std::array<std::uint8_t, 3> b{9, 9, 9};
        base::PutBE16(b.data(), c.v);
        EXPECT_EQ((std::array<std::uint8_t, 2>{b[0], b[1]}), c.bytes);
        EXPECT_EQ(b[2], 9);
        EXPECT_EQ(base::GetBE16(c.bytes.data()), c.v);
    }
}

}  // namespace
