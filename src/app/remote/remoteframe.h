// Where a remote-control window opens when a frame was saved for its
// computer. Frames are in screen coordinates with the origin at the top left
// and y growing downwards.
#pragma once

#include <vector>

#include "base/rect.h"
#include "node/book/peers.h"

namespace app {

struct OpenFrame {
    bool Centre = false;  // open centred at the default size
    base::Rect Frame{};   // the frame to use; {0, 0, w, h} of the default size when centred
    bool operator==(const OpenFrame&) const = default;
};

// The saved frame, shrunk to and moved inside the available area of the
// screen it overlaps most, when that overlap is at least 240 wide and 120
// high; otherwise (no positive saved size, or a screen no longer attached)
// centred at the default size.
OpenFrame openFrame(const node::WinPlace& saved, const std::vector<base::Rect>& screens,
                    int defaultW, int defaultH);

}  // namespace app
