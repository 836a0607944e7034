/*
 * Replays data_ through Read in pieces capped by chunk_: with a large buffer, 10 bytes and chunk_
 * 4 arrive as 4, 4 and 2, then as an error tagged kEOF.
 */
#include "support/textconn.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

base::Result<std::size_t> TextConn::Read(std::span<std::uint8_t> buf) {
    if (pos_ == data_.size()) return base::Fail(base::Error("EOF").WithTag(base::kEOF));
    const std::size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace testing_support
