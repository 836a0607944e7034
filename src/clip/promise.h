// The one current clipboard promise of a board: what this program offered on
// the clipboard without the bytes, and the fetch that brings them when
// someone pastes. Only the current promise is ever served; the next promise
// of either kind ends it. Thread-safe; no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/clip/board.h"

namespace clip {

// The type on every item this program promises; its value is "1".
inline constexpr std::string_view kPromiseMarker = "com.brasken.zelmoran.promise";

struct Promise {
    std::uint64_t token = 0;
    node::ImageFetch image;          // set for an image promise
    node::FileFetch files;           // set for a file promise
    std::mutex mu;                   // held for the whole of a fetch
    std::vector<std::uint8_t> data;  // the fetched image, kept for later requests
};

// A board's promises. The clipboard may ask for a promise's data after the
// board is gone, so its items hold the registry by a shared pointer.
class Promises {
  public:
    // Makes a new promise with the next token (the first is 1) the current
    // one, dropping the previous one whether or not it reaches the clipboard.
    std::shared_ptr<Promise> Begin(node::ImageFetch image, node::FileFetch files);

    // The image of the promise with this token, fetched at the first request
    // (blocking until it arrives) and kept; empty when the promise is no
    // longer current, has no image or the fetch failed (the next request
    // fetches again).
    std::vector<std::uint8_t> Image(std::uint64_t token);

    // The local path of file index of the promise with this token, fetched
    // now (blocking); the error text when the promise is gone or the fetch
    // failed.
    base::Result<std::string> File(std::uint64_t token, std::size_t index);

  private:
    std::shared_ptr<Promise> find(std::uint64_t token);

    std::mutex mu_;
    std::uint64_t nextToken_ = 0;
    std::shared_ptr<Promise> current_;
};

}  // namespace clip
