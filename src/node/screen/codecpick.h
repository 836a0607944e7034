// Screen load and codec choice for a stream whose viewer asked for "auto": the
// two-second load meter that decides between JPEG and H.264, the H.264 bit-rate
// functions, and the bit-rate cap of a non-LAN stream's first seconds.
//
// Everything here belongs to one stream and is used only by that stream's
// thread; nothing is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "node/clock.h"

namespace node {

// One sent picture.
struct LoadSample {
    Time At;             // when it was recorded
    bool Whole = false;  // it was a whole frame
    std::int64_t Bytes = 0;
    double Area = 0;  // changed fraction of the frame, 0 to 1
};

// What the load meter saw over its window.
struct LoadStats {
    std::int64_t BytesPerSec = 0;
    double Area = 0;  // mean changed fraction
};

// The load meter: about two seconds of samples, and the timers of the codec
// switch.
class ScreenLoad {
  public:
    explicit ScreenLoad(Clock clock = SteadyNow) : clock_(std::move(clock)) {}

    // Records one sent picture, stamped now, and drops samples older than 2 s.
    void Observe(double area, bool whole, std::int64_t bytes);

    // The window's bytes per second and mean area; nothing while it holds fewer
    // than 3 samples or spans less than 1.5 s.
    std::optional<LoadStats> Stats() const;

    // Pictures per second over the window; repeats the last figure (0 at
    // first) while the window is too short to measure.
    double FramesPerSec();

    // True when no switch (or failed attempt) happened in the last 3 s.
    bool MaySwitch() const;

    // Records a switch now; the measurements restart with the new codec.
    void DidSwitch();

    // Asked while H.264 is in use with the mean area of Stats: true once the
    // area has stayed below 5 % at every check for 3 s.
    bool QuietEnoughToLeave(double area);

    // The changed area the way out of H.264 goes by: the mean of Stats, or 0
    // once no picture has gone out for the window's 2 s (the screen stopped
    // changing); nothing while the window is too thin to tell. Asked in
    // cycles without a picture too, it first drops the samples that have
    // grown older than 2 s, so that the window follows the clock.
    std::optional<double> LeaveArea();

    // True, at most once every 10 s, when the bytes alone would justify H.264
    // but the changed area is too small.
    bool HeldBackWorthSayingOn(std::int64_t bytesPerSec, double area, bool lan);

  private:
    // Drops the samples more than 2 s older than now.
    void age(Time now);

    Clock clock_;
    std::deque<LoadSample> samples_;
    std::optional<Time> lastSwitch_;
    std::optional<Time> heldNoteAt_;
    double fps_ = 0;
    std::optional<Time> quietSince_;
};

// Whether the JPEG stream has become expensive and wide enough for H.264.
bool WorthH264On(std::int64_t bytesPerSec, double area, bool lan);

// Whether the screen is quiet enough for JPEG: area below 5 %.
bool QuietAgain(double area);

// H.264 bits per second for fps pictures per second of the given number of
// pixels at JPEG quality q, kept within 200,000..20,000,000 and 3·2^17 bits per
// frame.
std::int64_t H264Bitrate(std::int64_t fps, std::int64_t pixels, std::int64_t q);

// The frame rate the bit rate is computed for: the measured rate (at least 5)
// when there is one, never above the stream's fps.
int BitrateFPS(double measured, int fps);

// H264Bitrate, doubled on a LAN up to the per-frame cap.
std::int64_t H264BitrateFor(std::int64_t fps, std::int64_t pixels, std::int64_t q, bool lan);

// Caps the bit rate at 1,500,000 while a non-LAN stream is less than 3 s old
// and has no capacity estimate yet; the cap ends for good after that.
class ColdStart {
  public:
    explicit ColdStart(bool lan, Clock clock = SteadyNow);

    std::int64_t Cap(std::int64_t bits, std::int64_t capacityBits);

  private:
    Clock clock_;
    Time start_;
    bool done_;
};

// Whether a new bit rate differs enough (by more than a quarter) from the one
// in use to be applied; always so when none is in use.
bool FarFrom(std::int64_t newBits, std::int64_t oldBits);

}  // namespace node
