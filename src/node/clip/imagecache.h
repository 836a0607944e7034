// The clipboard image read at most once per clipboard change for every
// reader (the watcher's announcement and the image service), with its bytes
// kept only when they were within the reader's limit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node/clip/board.h"

namespace node {

struct CachedImage {
    std::int64_t Size = 0;           // bytes of PNG; 0 without an image
    std::string Fingerprint;         // ClipFingerprint of the bytes; empty without
    std::vector<std::uint8_t> Data;  // empty when not held (over the limit)
    bool Ok = false;                 // the clipboard has an image
};

// One entry: the board, its change count when read and what was read.
// Thread-safe; the board is read under the cache's lock, so callers at the
// same change wait and share one read.
class ImageCache {
  public:
    // The image of board b: from the entry when it was read from b at b's
    // present change count, else read afresh (and kept when the count did
    // not move during the read). Bytes come back from a fresh read whatever
    // their size, from the entry only when they were within the limit given
    // at that read; a held-back image now within limit is read again. With
    // a change count of 0 every call reads and nothing is kept.
    CachedImage Get(const std::shared_ptr<Board>& b, std::int64_t limit);

  private:
    std::mutex mu_;
    bool have_ = false;
    std::weak_ptr<Board> board_;
    std::uint64_t seq_ = 0;
    CachedImage entry_;
};

}  // namespace node
