// The capture object behind the native functions: the capture thread and its
// hand-over, and the taker's side (waiting, copying the changed parts).
// Private to src/grab: includes Xlib.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "grab/handover.h"
#include "grab/outcome.h"
#include "grab/scale.h"
#include "grab/x11source.h"

namespace grab {

class ZMCapture {
  public:
    static std::expected<std::unique_ptr<ZMCapture>, CaptureOpenError> Open(int display, int w,
                                                                            int h, int fps,
                                                                            bool nv12, bool cursor);
    ~ZMCapture();
    ZMCapture(const ZMCapture&) = delete;
    ZMCapture& operator=(const ZMCapture&) = delete;

    std::expected<CaptureNextResult, std::string> NextInto(std::span<std::uint8_t> dst, int w,
                                                           int h, std::uint32_t fmt, int timeoutMs,
                                                           std::span<std::int32_t> rects);
    std::expected<void, std::string> Apply(int w, int h, std::uint32_t fmt);
    // The frame size chosen at opening.
    int Width() const { return openW_; }
    int Height() const { return openH_; }

    // Stops the capture thread and drops every picture; later calls do nothing.
    void Shutdown();

  private:
    ZMCapture(int w, int h) : openW_(w), openH_(h), handover_(w, h, kFourccBGRA) {}

    void copy(const Sample& s, std::uint8_t* dst, int w, int h, std::span<const std::int32_t> rects,
              int count);

    int openW_, openH_;
    Handover handover_;
    std::unique_ptr<X11Source> source_;  // after handover_: it offers into it
    std::unique_ptr<Scaler> scaler_;     // for the last size pair that needed one
};

}  // namespace grab
