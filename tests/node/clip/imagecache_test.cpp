#include <gtest/gtest.h>

#include "imageboard.h"
#include "node/clip/imagecache.h"
#include "node/clip/watch.h"

namespace {

constexpr std::int64_t kMiB = 1048576;

std::string fp(const std::vector<std::uint8_t>& v) {
    return node::ClipFingerprint({reinterpret_cast<const char*>(v.data()), v.size()});
}

TEST(ImageCache, ReadsOncePerChangeAndKeepsBytesOnlyWithinTheLimit) {
    auto board = std::make_shared<cliptest::ImageBoard>();
    node::ImageCache cache;

    // Nothing there: cached as such for this change.
    auto empty = cache.Get(board, 24 * kMiB);
    EXPECT_FALSE(empty.Ok);
    EXPECT_EQ(empty.Size, 0);
    EXPECT_EQ(empty.Fingerprint, "");
    EXPECT_TRUE(empty.Data.empty());
    cache.Get(board, 24 * kMiB);
    EXPECT_EQ(board->Reads(), 1);

    const auto big = cliptest::PngLike(30 * kMiB);
    board->Put(big);
    const auto first = cache.Get(board, 24 * kMiB);
    EXPECT_TRUE(first.Ok);
    EXPECT_EQ(first.Size, 30 * kMiB);
    EXPECT_EQ(first.Fingerprint, fp(big));
    EXPECT_EQ(first.Data, big);  // a fresh read gives the bytes whatever their size
    const auto again = cache.Get(board, 24 * kMiB);
    EXPECT_TRUE(again.Ok);
    EXPECT_EQ(again.Size, 30 * kMiB);
    EXPECT_EQ(again.Fingerprint, fp(big));
    EXPECT_TRUE(again.Data.empty());  // not held: over the limit when read
    EXPECT_EQ(board->Reads(), 2);
    // A larger limit reads again and from then on is served from the cache.
    EXPECT_EQ(cache.Get(board, 32 * kMiB).Data, big);
    EXPECT_EQ(cache.Get(board, 32 * kMiB).Data, big);
    EXPECT_EQ(board->Reads(), 3);

    // Another board is another entry.
    auto other = std::make_shared<cliptest::ImageBoard>();
    other->Put(cliptest::PngLike(10, 1));
    EXPECT_EQ(cache.Get(other, kMiB).Size, 10);
    EXPECT_EQ(other->Reads(), 1);
}

TEST(ImageCache, UnknownCountOrChangeDuringTheReadIsNotKept) {
    auto board = std::make_shared<cliptest::ImageBoard>();
    node::ImageCache cache;
    const auto a = cliptest::PngLike(100, 1), b = cliptest::PngLike(200, 2);
    board->Put(a);
    board->SetSeqUnknown(true);
    EXPECT_EQ(cache.Get(board, kMiB).Data, a);
    EXPECT_EQ(cache.Get(board, kMiB).Data, a);
    EXPECT_EQ(board->Reads(), 2);

    board->SetSeqUnknown(false);
    board->DuringRead([&] { board->Put(b); });
    // The read returns what it read, but the change it raced is not cached.
    EXPECT_EQ(cache.Get(board, kMiB).Data, a);
    EXPECT_EQ(cache.Get(board, kMiB).Data, b);
    EXPECT_EQ(cache.Get(board, kMiB).Data, b);
    EXPECT_EQ(board->Reads(), 4);
}

TEST(ImageCache, FingerprintIsHexSha256) {
    EXPECT_EQ(node::ClipFingerprint(""), "");
    EXPECT_EQ(node::ClipFingerprint("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
