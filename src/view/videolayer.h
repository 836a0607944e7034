// The video layer: the H.264 stream shown above the picture surface. Frames
// come from the stream thread as access units with 4-byte lengths and the
// parameter sets that came with them; a thread of the layer's own decodes
// them (H264Decoder) and converts each picture to BGRA, which the window's
// picture view paints as it is handed.
//
// States: idle (no parameter sets: frames are dropped until a frame brings
// both), waiting for a key frame (frames are dropped until one comes),
// playing. New parameter sets, a decoder error, a queue that overflows, or
// a picture presented on the surface (hide) flush the decoder and go back to
// waiting for a key frame; reset goes back to idle.
//
// Behind the stream (decoding slower than frames arrive for a while, as
// while the first decoder opens), every waiting frame is decoded, since the
// frames after it refer to it, but only the newest picture is converted and
// shown; a key frame drops the frames waiting before it. A host sends key
// frames only when its stream starts or changes, so dropping delta frames
// would leave the layer waiting for one that may never come.
//
// Threads: frame, stop, hide, reset, visibleForTests, shownPicture and
// snapshotForTests may be called from any thread; shown runs on the decoding
// thread. The destructor joins the decoding thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "view/h264decode.h"

namespace view {

// A decoded video picture: BGRA bytes, alpha 255, 4·W bytes per row.
struct VideoPicture {
    int W = 0, H = 0;
    std::unique_ptr<std::uint8_t[]> Pix;  // 4·W·H bytes
};

class VideoLayer {
  public:
    // Frames waiting beyond this (two seconds at 60/s) are dropped with the
    // queue, and decoding waits for the next key frame: a layer this far
    // behind will not catch up.
    static constexpr std::size_t kQueueLimit = 120;

    // shown is called on the decoding thread after each new picture;
    // makeDecoder makes the decoder after every flush.
    explicit VideoLayer(std::function<void()> shown,
                        MakeH264Decoder makeDecoder = DefaultH264Decoder());
    ~VideoLayer();
    VideoLayer(const VideoLayer&) = delete;
    VideoLayer& operator=(const VideoLayer&) = delete;

    // Copies the frame and queues it; an empty access unit is ignored.
    void frame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
               std::span<const std::uint8_t> au, bool key);
    // The stream went back to pictures: the last video picture stays shown
    // until the next present hides it.
    void stop();
    // A picture was presented on the surface: the layer hides, drops its
    // picture and waits for a key frame. True when it was showing one.
    bool hide();
    // A new window: back to idle, parameter sets forgotten.
    void reset();

    bool visibleForTests() const;
    bool stopRequestedForTests() const;
    // The last picture while the layer is visible, or null; it stays valid
    // for its holder after the layer moves on.
    std::shared_ptr<const VideoPicture> shownPicture() const;
    // The last picture, or null (tests).
    std::shared_ptr<const VideoPicture> snapshotForTests() const;

    struct Stats {
        std::uint64_t Shown = 0;    // pictures decoded and shown
        std::uint64_t Dropped = 0;  // frames not decoded (state or overflow)
        std::uint64_t Skipped = 0;  // decoded but not shown: newer ones waited
        std::uint64_t Flushes = 0;
        std::uint64_t Errors = 0;  // decoder errors
    };
    Stats statsForTests() const;
    // Waits until every queued frame has been handled (tests).
    void drainForTests();

  private:
    struct Job {
        std::vector<std::uint8_t> sps, pps, au;
        bool key = false;
    };
    void run();
    // Under mu_: decides whether job is decoded; false drops it.
    bool admit(const Job& job);
    void flushLocked();

    const std::function<void()> shown_;
    const MakeH264Decoder makeDecoder_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool quit_ = false;

    bool haveFormat_ = false;
    std::vector<std::uint8_t> lastSps_, lastPps_;
    bool haveKey_ = false;
    std::uint64_t flushEpoch_ = 0;  // a decoder made before a flush is dropped
    bool visible_ = false;
    bool stopReq_ = false;
    std::shared_ptr<const VideoPicture> image_;
    Stats stats_;

    // Decoding thread only.
    std::unique_ptr<H264Decoder> dec_;
    std::uint64_t decEpoch_ = 0;

    std::thread thread_;  // last: starts after every member above exists
};

}  // namespace view
