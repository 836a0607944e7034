// The hand-over between the capture thread and the taker: the newest complete
// picture waits here together with the union of the changes since the last
// take. Free of X so that its rules can be tested alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "node/geometry.h"

namespace grab {

// Pixel layouts as four-character codes, first character in the top byte.
inline constexpr std::uint32_t kFourccBGRA = 0x42475241;  // "BGRA"
inline constexpr std::uint32_t kFourcc420v = 0x34323076;  // "420v"

// One captured picture, still in the capture thread's buffer number slot.
struct Sample {
    int slot = -1;
    // The monitor's pixels (BGRX, alpha undefined), srcW x srcH.
    const std::uint8_t* pixels = nullptr;
    int stride = 0;
    int srcW = 0;
    int srcH = 0;
    // The frame this picture is to be delivered as.
    int w = 0;
    int h = 0;
    std::uint32_t fmt = kFourccBGRA;
};

class Handover {
  public:
    // Most rectangles accumulated before the change counts as the whole frame.
    static constexpr int kMaxRects = 256;

    // The configuration the capture starts with; the first take is whole.
    Handover(int w, int h, std::uint32_t fmt);
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // A new picture with the rectangles (frame pixels) that changed since the
    // previous one. Rectangles are clipped to the sample's size; past 256 the
    // sample counts as wholly changed. Without rectangles it is dropped, unless
    // it is the first since start or reconfiguration. Otherwise it replaces
    // the waiting one and wakes the taker. Capture thread.
    void Offer(const Sample& s, std::span<const node::Rect> rects);

    // The capture stopped on its own; takes fail with message once nothing
    // waits any more.
    void Stop(std::string message);

    struct Taken {
        Sample sample;
        int count = 0;  // rectangles written, -1 for the whole frame
    };
    // Waits until deadline for a picture of w x h in fmt. On success the
    // rectangles go into rects (4 ints each, as many as fit; -1 when they do
    // not) and the sample's buffer stays held until Release. nullopt on
    // time-out; the message when the capture stopped or was reconfigured to a
    // size other than the one asked for. Taker thread.
    std::expected<std::optional<Taken>, std::string> Take(
        std::chrono::steady_clock::time_point deadline, int w, int h, std::uint32_t fmt,
        std::span<std::int32_t> rects);

    // The taker is done with the taken sample's pixels.
    void Release();

    // A new configuration: the waiting picture and the changes are dropped and
    // the next take is whole.
    void Adopt(int w, int h, std::uint32_t fmt);

    // A buffer slot below n that is neither waiting nor held, or -1.
    int FreeSlot(int n) const;

    // Drops the waiting and held pictures (shutdown).
    void Clear();

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int w_, h_;
    std::uint32_t fmt_;
    std::optional<Sample> pending_;
    int held_ = -1;
    node::Rect rects_[kMaxRects];
    int nrects_ = 0;
    bool full_ = false;
    bool first_ = true;
    bool stopped_ = false;
    std::string stopErr_;
};

// "BGRA", "420v": a four-character code in reading order.
std::string FourccText(std::uint32_t fmt);

}  // namespace grab
