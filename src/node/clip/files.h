// Descriptions of copied files for the other computer: name, size (a
// folder's total) and folder mark, walked under fixed limits.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "node/clip/board.h"
#include "node/cmd/proto.h"

namespace node {

// A description walks no further once it has described more bytes than
// this, or visited more than kClipWalkLimit entries.
inline constexpr std::int64_t kClipTotalLimit = 1073741824;
inline constexpr std::int64_t kClipWalkLimit = 200000;
// The size of a folder whose walk was cut short or skipped.
inline constexpr std::int64_t kClipTooLarge = kClipTotalLimit + 1;

// One record per path that exists, in the order of the paths. Symbolic
// links are never followed into folders; inside a folder a link to a
// regular file counts with its target's size.
std::vector<PromisedFile> DescribeLocalFiles(const std::vector<std::string>& paths);

// The last description, remembered for the board's change count and the
// path list, so that describing the same copy again costs no walk.
// Thread-safe.
class DescribedFiles {
  public:
    // DescribeLocalFiles of paths, or the remembered one for the same copy.
    // A board without a change count (or none) is described every time.
    std::vector<PromisedFile> Describe(Board* board, const std::vector<std::string>& paths);

  private:
    std::mutex mu_;
    std::uint64_t seq_ = 0;
    std::string key_;
    std::vector<PromisedFile> files_;
};

}  // namespace node
