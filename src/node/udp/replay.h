// Which sequence numbers of a datagram stream have been seen: the highest
// accepted and a map of the 64 just below it. Older numbers are refused, so
// a replayed datagram is read at most once however late it comes.
#pragma once

#include <cstdint>

namespace node {

class ReplayWindow {
  public:
    // Whether s is new; a new number is recorded. 0 is never new.
    bool Accept(std::uint64_t s);

  private:
    std::uint64_t highest_ = 0;
    // Bit k: highest_ - (k + 1) was accepted.
    std::uint64_t seen_ = 0;
};

}  // namespace node
