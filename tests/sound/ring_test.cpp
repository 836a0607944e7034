/*
 * Checks sample conversion, the capture ring and the bookkeeping of playback slots through their
 * return values alone, with no audio device. The ring tests write interleaved floats, read them
 * back and compare sound, channel count and dropped frames. The slot tests count bytes taken and
 * released. Order matters within a test, since each call depends on what the earlier ones left in
 * the object.
 */
#include "sound/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sound/slots.h"

namespace sound {
namespace {

// Joins little-endian byte pairs into samples. The cast restores the sign: bytes 01 C0 make 49153,
// which becomes -16383. An odd last byte is ignored.
std::vector<int> s16(const std::vector<std::uint8_t>& b) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    }
    return out;
}

TEST(Pcm16, Conversions) {
    // Samples scale by 32767 and lose their fraction, so 0.5 gives 16383.5 and then 16383.
    // Clamping comes after scaling: -1.0 gives -32767, while -1.5 reaches -32768. In the
    // eight-channel case the left side is the mean of 0.5, 0.25, 0.75 and 0.5.
    struct Case {
        std::string name;
        std::vector<float> in;
        int inCh, outCh;
        std::vector<int> want;
    } cases[] = {
        {"scaled and truncated", {0.5f, -0.5f, 1.5f, -1.5f}, 2, 2, {16383, -16383, 32767, -32768}},
        {"mono to both sides", {0.25f, -1.0f}, 1, 2, {8191, 8191, -32767, -32767}},
        {"partial frame dropped", {0.0f, 0.0f, 1.0f}, 2, 2, {0, 0}},
        {"even channels left, odd right",
         {0.5f, -0.25f, 0.25f, -0.25f, 0.75f, -0.25f, 0.5f, -0.25f},
         8,
         2,
         {16383, -8191}},
        {"no channels", {0.5f}, 0, 2, {}},
        {"no output", {0.5f}, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s16(pcm16(c.in, c.inCh, c.outCh)), c.want);
    }
}

TEST(CaptureRing, TenChannelsKeepTheFirstEight) {
    CaptureRing ring(100);
    std::vector<float> frame;
    for (int c = 0; c < 10; ++c)
        frame.push_back(0.1f * static_cast<float>(c));
    ring.Write(frame, 10);
    std::vector<float> dst(100);
    int ch = 0;
    auto n = ring.Read(dst, ch);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 8u);
    EXPECT_EQ(ch, 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_FLOAT_EQ(dst[static_cast<std::size_t>(c)], 0.1f * static_cast<float>(c));
}

TEST(CaptureRing, UnreadSecondKeepsTheNewestQuarterAndCountsTheRest) {
    // Capacity counts frames, not floats: 12000 stereo frames are 24000 floats.
    CaptureRing ring(12000);
    // One second at 48000 Hz stereo, each frame numbered.
    std::vector<float> second;
    for (int f = 0; f < 48000; ++f) {
        second.push_back(static_cast<float>(f));
        second.push_back(-static_cast<float>(f));
    }
    // 960 floats are 480 stereo frames, so the second arrives in 100 writes.
    for (std::size_t at = 0; at < second.size(); at += 960) {
        ring.Write(std::span<const float>(second).subspan(at, 960), 2);
    }
    EXPECT_EQ(ring.TakeDropped(), 36000);
    // Taking the count also clears it.
    EXPECT_EQ(ring.TakeDropped(), 0);
    std::vector<float> dst(24000);
    int ch = 0;
    auto n = ring.Read(dst, ch);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 24000u);
    EXPECT_EQ(dst[0], 36000.0f);
    // Index 23998 is the left sample of the last of 12000 frames, numbered 47999.
    EXPECT_EQ(dst[23998], 47999.0f);
    // An empty ring that still runs gives zero, not nullopt; nullopt is kept for the end after a
    // stop.
    EXPECT_EQ(ring.Read(dst, ch), std::optional<std::size_t>(0));
}

TEST(CaptureRing, ChannelChangeDiscardsWithoutCountingAndStopComesAfterTheSound) {
    CaptureRing ring(4);
    ring.Write(std::vector<float>{1, 1, 2, 2, 3, 3}, 2);
    // The switch to mono throws away the three stereo frames, so one read never mixes two layouts.
    ring.Write(std::vector<float>{7, 8}, 1);
    EXPECT_EQ(ring.TakeDropped(), 0);
    ring.Stop("устройство вывода сменилось");
    ring.Stop("второй");
    ring.Write(std::vector<float>{9}, 1);  // after the stop: ignored
    std::vector<float> dst(8);
    int ch = 0;
    auto n = ring.Read(dst, ch);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(dst[0], 7.0f);
    EXPECT_EQ(dst[1], 8.0f);
    EXPECT_FALSE(ring.Read(dst, ch));
    EXPECT_EQ(ring.StopText(), "устройство вывода сменилось");
}

TEST(CaptureRing, ReadWrapsAround) {
    CaptureRing ring(4);
    std::vector<float> dst(2);
    int ch = 0;
    ring.Write(std::vector<float>{1, 2, 3}, 1);
    ASSERT_EQ(ring.Read(dst, ch), std::optional<std::size_t>(2));
    ring.Write(std::vector<float>{4, 5, 6}, 1);  // 3 4 5 6, wrapping
    std::vector<float> all(8);
    ASSERT_EQ(ring.Read(all, ch), std::optional<std::size_t>(4));
    EXPECT_EQ(std::vector<float>(all.begin(), all.begin() + 4), (std::vector<float>{3, 4, 5, 6}));
}

TEST(SlotBook, PiecesHoldSlotsUntilPlayed) {
    SlotBook book(4, 19200);
    std::int64_t written = 0;
    std::size_t want = 100000, queued = 0;
    // Take hands out at most one slot's worth and returns 0 once all four slots are busy, which
    // ends the loop with 100000 - 76800 = 23200 bytes left over.
    while (std::size_t piece = book.Take(written, want)) {
        written += static_cast<std::int64_t>(piece);
        queued += piece;
        want -= piece;
    }
    EXPECT_EQ(queued, 76800u);
    EXPECT_EQ(want, 23200u);
    EXPECT_EQ(book.Busy(), 4);
    book.Release(19199);  // not yet past the first piece's end
    EXPECT_EQ(book.Busy(), 4);
    // Release takes a position in the same running byte count as written; 38400 frees the pieces
    // ending at 19200 and 38400.
    book.Release(19200 * 2);
    EXPECT_EQ(book.Busy(), 2);
    // A piece of 100 bytes still occupies a whole slot.
    EXPECT_EQ(book.Take(written, 100), 100u);
    EXPECT_EQ(book.Busy(), 3);
    book.Reset();
    EXPECT_EQ(book.Busy(), 0);
}

TEST(SlotBook, SizesAndCounts) {
    EXPECT_EQ(SlotBytes(48000, 4), 19200u);
    // A tenth of a second would be 1600 bytes here, so the 4096 minimum applies.
    EXPECT_EQ(SlotBytes(8000, 2), 4096u);
    EXPECT_EQ(SlotBytes(44100, 6), 26460u);
    EXPECT_EQ(SlotBytes(4000, 6), 4092u);  // 4096 cut to whole frames
    struct {
        int in, want;
    } slots[] = {{0, 4}, {1, 4}, {2, 2}, {16, 16}, {32, 32}, {100, 32}};
    for (auto c : slots)
        EXPECT_EQ(PlaySlots(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace sound
