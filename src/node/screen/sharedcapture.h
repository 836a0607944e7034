// Capture shared between streams: every stream that asks for the same capture
// (same monitor, frame size, frame rate, cursor drawing and pixel layout) reads
// one back-end capture, so a host with many viewers holds one connection to
// the display server per capture instead of one per stream. Each stream gets
// a view of its own that keeps its own copy of the picture and its own list
// of what changed since that stream's last frame.
#pragma once

#include "node/screen/framesource.h"

namespace node {

// An opener over open that shares what it opens. The first view of a capture
// opens it through open and starts a thread that takes its frames; the last
// view to close stops that thread and closes it. A view's first frame is
// whole. A view can switch pixel layout (FormatSwitcher): it moves to the
// shared capture of its new options, and its next frame is whole.
//
// The opener may be called from any thread; each view, like every capturer,
// belongs to one thread. Views and the opener may outlive each other.
CaptureOpener ShareCaptures(CaptureOpener open);

}  // namespace node
