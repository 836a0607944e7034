// The native capture layer under grab::Capturer: a handful of functions over
// one capture object that reads one monitor of the X display on a thread of
// its own and hands the newest complete frame to the caller, copying only
// what changed. Failures carry a message of at most 255 bytes.
//
// Only BGRA frames copied into the caller's buffer exist here: X11 has no
// picture surface the encoder could take without a copy, so the NV12 surface
// layout is reported unavailable.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "grab/outcome.h"

namespace grab {

class ZMCapture;

// Closing a handle stops the capture thread and frees everything.
struct CaptureCloser {
    void operator()(ZMCapture* c) const;
};
using CaptureHandle = std::unique_ptr<ZMCapture, CaptureCloser>;

struct CaptureOpened {
    CaptureHandle handle;
    int w = 0;  // the frame size in use: the monitor's own when 0 was asked
    int h = 0;
};

// Opens monitor display (an index in x11::DisplayOrder), delivering w x h frames (either <= 0:
// the monitor's size) at most fps per second (outside 1..60: 60), with the
// pointer drawn in when cursor is set.
std::expected<CaptureOpened, CaptureOpenError> zmCaptureOpen(int display, int w, int h, int fps,
                                                             bool nv12, bool cursor);

// Waits up to timeoutMs for the newest frame and copies its changed parts (all
// of it when count is -1) into dst, a w x h BGRA picture of stride w*4 that
// holds the previous frame. The changed rectangles go into rects as Left, Top,
// Right, Bottom quadruples. An empty dst asks for surface mode, which fails.
// Caller's thread only; not concurrently with zmCaptureApply or Close.
std::expected<CaptureNextResult, std::string> zmCaptureNext(ZMCapture& c, int timeoutMs,
                                                            std::span<std::uint8_t> dst, int w,
                                                            int h, bool nv12,
                                                            std::span<std::int32_t> rects);

// Switches the frame size and layout; the next frame is whole.
std::expected<void, std::string> zmCaptureApply(ZMCapture& c, int w, int h, bool nv12);

// Stops the capture and frees the object; null does nothing.
void zmCaptureClose(ZMCapture* c);

// Capacity of the accumulated rectangle list; past it a frame is whole.
int zmCaptureMaxRects();

}  // namespace grab
