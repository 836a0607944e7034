// What opening a capture and taking a frame report, shared by the native
// functions and the capture object beneath them.
#pragma once

#include <string>

namespace grab {

struct CaptureOpenError {
    std::string message;
    bool denied = false;  // no X display, one refusing access, or one without DAMAGE and XFIXES
};

struct CaptureNextResult {
    bool frame = false;             // false: nothing came within the time-out
    int count = 0;                  // rectangles written; -1: the whole frame changed
    const void* surface = nullptr;  // always null: no surface mode here
};

}  // namespace grab
