// The screen service's window onto the display: capture of one monitor at a
// chosen size, frame rate and pixel layout, frame by frame, with the rectangles
// that changed since the previous frame. grab/capturer.h opens the X11 one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/geometry.h"

namespace node {

// Pixel layout of delivered frames. Other integer values may occur; they read
// as BGRA.
enum class PixelFormat : int {
    BGRA = 0,  // one plane, bytes blue, green, red, alpha
    NV12 = 1,  // luma plane, then interleaved Cb, Cr at half resolution, video range
};

// "NV12" for NV12, "BGRA" for every other value.
std::string_view FormatName(PixelFormat f);

// What the opener asks for.
struct CaptureOptions {
    int W = 0;  // delivered frame size; both 0: the monitor's own pixel size
    int H = 0;
    int Display = 0;  // monitor index in display order (Display::Monitors)
    bool DrawCursor = false;
    PixelFormat Format = PixelFormat::BGRA;
    int FPS = 0;  // wanted frames per second; outside 1..60 means 60
};

// One delivered frame.
struct CaptureFrame {
    // The capturer's own buffer of W*H*4 bytes in BGRA mode, always holding the
    // complete current picture; overwritten by the next Next. Empty in NV12 mode.
    std::span<const std::uint8_t> BGRA;
    int Stride = 0;  // W*4 in BGRA mode, 0 in NV12 mode
    int W = 0;
    int H = 0;
    // No list: the whole frame may have changed. A list: only these rectangles
    // changed (an empty list: nothing did).
    std::optional<std::vector<Rect>> Dirty;
    PixelFormat Format = PixelFormat::BGRA;
    // The native pixel buffer in NV12 mode; valid until the next Next or Close.
    // Null when the back-end has no picture surface to share with the encoder.
    const void* Surface = nullptr;
};

// Errors callers test for by tag (base::Is): ErrCaptureTimeout carries
// base::kTimeout, ErrNoCapturePermission carries kNoCapturePermission; a
// closed capturer's error carries base::kClosed.
inline constexpr base::ErrorTag kNoCapturePermission{"capture permission"};
const base::Error& ErrCaptureTimeout();
const base::Error& ErrNoCapturePermission();

// A capture of one monitor. One thread uses it (the stream loop); it has no
// lock of its own.
class Capturer {
  public:
    virtual ~Capturer() = default;
    // Ends the capture; a second call does nothing.
    virtual void Close() = 0;
    // The next frame within timeout (truncated to whole milliseconds, negative
    // means only a frame already waiting). ErrCaptureTimeout when none came.
    virtual base::Result<CaptureFrame> Next(std::chrono::nanoseconds timeout) = 0;
};

// Offered by capturers that can switch their pixel layout while running; the
// stream loop asks for it with dynamic_cast.
class FormatSwitcher {
  public:
    virtual ~FormatSwitcher() = default;
    virtual base::Status SetFormat(PixelFormat f) = 0;
};

// Opens a capture. A missing display, or one the back-end cannot capture,
// gives an error wrapping ErrNoCapturePermission.
using CaptureOpener = std::function<base::Result<std::unique_ptr<Capturer>>(const CaptureOptions&)>;

}  // namespace node
