// Which pixels of a picture have been drawn since it was sized, so that a
// reader can tell a whole first picture from its first band. The host may
// send its first picture in several parts; a picture saved after the first
// one would show mostly the empty buffer.
//
// Not thread-safe: the picture buffer calls it under its own lock.
#pragma once

#include <cstdint>
#include <vector>

namespace view {

class Coverage {
  public:
    // Starts over for a w×h picture with nothing drawn.
    void Reset(int w, int h);
    // Marks the part of the rectangle inside the picture as drawn.
    void Add(int x, int y, int w, int h);
    // Marks every pixel drawn.
    void All();
    // True once every pixel has been drawn since the last Reset.
    bool Whole() const { return whole_; }

  private:
    int w_ = 0, h_ = 0;
    // One byte per pixel, kept only while some pixel is still undrawn.
    std::vector<std::uint8_t> drawn_;
    std::int64_t left_ = 0;
    bool whole_ = false;
};

}  // namespace view
