// The remote-control window as the viewer session sees it. Any thread may
// call; an implementation copies its arguments, hands the window work to the
// window thread and returns at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

class screenUI {
  public:
    virtual ~screenUI() = default;
    // Forget held keys and buttons without sending any release (the command
    // connection they were pressed on is gone).
    virtual void ForgetHeld() = 0;
    // The monitor selector: one label per monitor plus "all screens", and
    // the selected entry.
    virtual void Monitors(const std::vector<std::string>& labels, std::int64_t selected) = 0;
    // Draw the picture again (zoom or pan changed, a new stream began).
    virtual void Redraw() = 0;
    // The sound button's title.
    virtual void Sound(const std::string& title) = 0;
    // The status line; warn shows it as a warning.
    virtual void Status(const std::string& text, bool warn) = 0;
    // The system-keys button's title and whether the window takes system
    // shortcuts for the host.
    virtual void SysKeys(const std::string& title, bool on) = 0;
    // The zoom pop-up's selected level (an index into view::zoomLevels).
    virtual void ZoomIndex(std::int64_t index) = 0;
};

}  // namespace app
