// The boundary between the viewer session and its native remote-control
// window (app/ui): the calls the core makes into the window (ui...) and the
// callbacks the window makes into the core (go...).
//
// Texts cross as std::string copies; the native side keeps nothing of the
// caller's. Places and sizes are in device pixels of the picture view (its
// backing pixels) with the origin at the top-left corner, window places in
// Qt's screen coordinates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/rect.h"
#include "view/picture.h"

namespace app {

// A rectangle in the picture view's device pixels, origin top-left.
struct PlaceRect {
    int X = 0, Y = 0, W = 0, H = 0;
    bool operator==(const PlaceRect&) const = default;
};

// What uiRemoteOpen builds the window from.
struct RemoteOpenArgs {
    std::string Title;
    std::vector<std::string> QualityNames;
    int QualityIndex = 0;
    std::vector<std::string> ZoomNames;
    int ZoomIndex = 0;
    std::string SoundTitle;
    std::string SysKeysTitle;
    std::string SysKeysTip;
    std::string FilesTitle;
    std::string ImageTitle;
    std::string QuitTitle;
    std::string ConnectingText;
    // The saved window place (client area, screen coordinates); a width or
    // height of 0 opens the window centred.
    int X = 0, Y = 0, W = 0, H = 0;
    bool Full = false;
};

// The window's callbacks into the core. All arrive on the main thread; none
// waits for the network.
class RemoteCallbacks {
  public:
    virtual ~RemoteCallbacks() = default;
    virtual void goWindowReady(int w, int h) = 0;
    virtual void goWindowPlace(int x, int y, int w, int h, bool full) = 0;
    virtual void goResized(int w, int h) = 0;
    virtual void goSettled(int w, int h) = 0;
    virtual void goClosing() = 0;
    // Writes the picture rectangle for a view of w×h into out; without a
    // session out is left as the caller set it.
    virtual void goPlace(int w, int h, PlaceRect& out) = 0;
    // True, with fx and fy in 0..1, when (x, y) of a view of w×h lies on the
    // remote picture; otherwise false and fx, fy untouched.
    virtual bool goFraction(int w, int h, int x, int y, double& fx, double& fy) = 0;
    // True when a zoomed picture moved.
    virtual bool goPanBy(int dx, int dy) = 0;
    virtual void goZoomWheel(int dir, int x, int y) = 0;
    virtual void goPickMonitor(int index) = 0;
    virtual void goPickQuality(int index) = 0;
    virtual void goPickZoom(int index) = 0;
    virtual void goToggleSound() = 0;
    virtual void goOpenFiles() = 0;
    virtual void goPutClipImage() = 0;
    virtual void goToggleSysKeys() = 0;
    virtual void goSysKeysRefused() = 0;
    virtual void goPointer(double fx, double fy) = 0;
    virtual void goButton(const std::string& name, bool down) = 0;
    virtual void goScroll(int n) = 0;
    virtual void goText(const std::string& text) = 0;
    virtual void goKey(const std::string& name, bool down) = 0;
    // True when code has a name and was sent (with or without a session).
    virtual bool goKeyCode(int code, bool down) = 0;
    virtual void goModifier(int which, bool down) = 0;
    virtual void goFocusLost() = 0;
};

// The native remote-control window, at most one per process.
//
// uiRemoteOpen, uiRemoteClose, uiRemoteLoop and uiRemoteShutdown run on the
// main thread and are synchronous. uiPicBuffer, uiPicBegin and uiPicEnd run
// on the stream thread under the picture-buffer lock. Every other call may
// come from any thread, copies its arguments and returns at once.
class NativeRemote {
  public:
    virtual ~NativeRemote() = default;
    // Builds and shows the window, then calls goWindowReady before it
    // returns. A window still open is closed first.
    virtual void uiRemoteOpen(const RemoteOpenArgs& a) = 0;
    // Closes the window (its close handling runs now) and forgets it.
    virtual void uiRemoteClose() = 0;
    // Runs the application loop unless one runs already; closing the window
    // then ends the loop.
    virtual void uiRemoteLoop() = 0;
    // At application end: releases held input and calls goClosing when a
    // window exists.
    virtual void uiRemoteShutdown() = 0;

    virtual void uiSetStatus(const std::string& text, bool warn) = 0;
    virtual void uiSetMonitors(const std::vector<std::string>& labels, int selected) = 0;
    virtual void uiSetZoomIndex(int index) = 0;
    virtual void uiSetSysKeys(const std::string& title, bool on) = 0;
    virtual void uiSetSound(const std::string& title) = 0;
    virtual void uiRedraw() = 0;
    virtual void uiForgetHeld() = 0;

    // The picture surface: w×h BGRA pixels; the same memory, stride and
    // generation while the size stays, a new generation on any change. An
    // empty buffer when w or h is not positive or memory ran out.
    virtual view::Canvas::Buffer uiPicBuffer(int w, int h) = 0;
    // True, with the surface held, when gen is the current generation.
    virtual bool uiPicBegin(std::uint64_t gen) = 0;
    virtual void uiPicEnd() = 0;
    // part: the rectangle of the picture that changed (surface pixels).
    virtual void uiPicPresent(const base::Rect& part) = 0;

    // An H.264 access unit with 4-byte big-endian lengths and the parameter
    // sets that came with it (either may be empty); an empty unit is ignored.
    virtual void uiVideoFrame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                              std::span<const std::uint8_t> au, bool key) = 0;
    virtual void uiVideoStop() = 0;
};

}  // namespace app
