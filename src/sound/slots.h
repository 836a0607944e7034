// A player's buffer slots, counted the way the server consumes them: a piece
// of written sound holds one slot until the server's read index has passed
// its end. Pure bookkeeping, so tests drive it with any read index; not
// locked (the player holds its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace sound {

class SlotBook {
  public:
    // slots pieces of at most slotBytes each.
    SlotBook(int slots, std::size_t slotBytes) : slots_(slots), slotBytes_(slotBytes) {}

    // Frees the slots whose piece ends at or before readIndex (bytes of the
    // stream the server has played).
    void Release(std::int64_t readIndex);
    // The next piece of up to want bytes that a free slot takes, its end
    // being writeIndex + the piece; 0 when every slot is busy or want is 0.
    std::size_t Take(std::int64_t writeIndex, std::size_t want);
    // Forgets every piece (a new stream).
    void Reset() { ends_.clear(); }

    int Busy() const { return static_cast<int>(ends_.size()); }
    int Slots() const { return slots_; }
    std::size_t SlotBytes() const { return slotBytes_; }

  private:
    int slots_;
    std::size_t slotBytes_;
    std::deque<std::int64_t> ends_;  // end of each busy slot's piece, oldest first
};

// A slot's size for a stream: 100 ms of sound, at least 4096 bytes, in
// whole frames of frameBytes.
std::size_t SlotBytes(int rate, int frameBytes);

// Slots asked for, made usable: below 2 gives 4, above 32 gives 32.
int PlaySlots(int slots);

}  // namespace sound
