/*
 * Measures how costly recent pictures were and turns that into codec and bit-rate decisions.
 * ScreenLoad keeps a short window of samples fed by Observe; Stats and FramesPerSec read it, and
 * DidSwitch empties it so that figures from one codec never judge the other. Separate timers limit
 * how often a switch, a return to JPEG or a held-back note may happen. The free functions are
 * plain arithmetic, and ColdStart holds a cap that ends once.
 */
#include "node/screen/codecpick.h"

#include <algorithm>
#include <chrono>

namespace node {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 2s;
constexpr auto kStatsSpan = 1500ms;
constexpr auto kFPSSpan = 200ms;
constexpr auto kSwitchHold = 3s;
constexpr auto kHeldNoteEvery = 10s;
constexpr auto kQuietFor = 3s;
constexpr auto kColdFor = 3s;

constexpr std::int64_t kLANBytes = 2560000;
constexpr std::int64_t kFarBytes = 256000;
constexpr double kWideArea = 0.1;
// Lower than kWideArea on purpose: an area between 5 % and 10 % neither starts H.264 nor counts as
// quiet, so the choice does not flap around one threshold.
constexpr double kQuietArea = 0.05;

constexpr std::int64_t kBitsPerFrame = 393216;  // 3 * 2^17
constexpr std::int64_t kFallbackBits = 1300000;
constexpr std::int64_t kMinBits = 200000;
constexpr std::int64_t kMaxBits = 20000000;
constexpr std::int64_t kColdBits = 1500000;

double Seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

std::int64_t BytesThreshold(bool lan) {
    return lan ? kLANBytes : kFarBytes;
}

}  // namespace

void ScreenLoad::Observe(double area, bool whole, std::int64_t bytes) {
    const Time now = clock_();
    samples_.push_back(LoadSample{now, whole, bytes, area});
    age(now);
}

void ScreenLoad::age(Time now) {
    while (!samples_.empty() && now - samples_.front().At > kWindow)
        samples_.pop_front();
}

std::optional<LoadStats> ScreenLoad::Stats() const {
    if (samples_.size() < 3) return std::nullopt;
    const auto span = samples_.back().At - samples_.front().At;
    if (span < kStatsSpan) return std::nullopt;
    std::int64_t bytes = 0;
    double area = 0;
    for (const LoadSample& s : samples_) {
        bytes += s.Bytes;
        area += s.Area;
    }
    return LoadStats{static_cast<std::int64_t>(static_cast<double>(bytes) / Seconds(span)),
                     area / static_cast<double>(samples_.size())};
}

double ScreenLoad::FramesPerSec() {
    if (samples_.size() >= 2) {
        const auto span = samples_.back().At - samples_.front().At;
        if (span >= kFPSSpan) {
            // Samples mark the ends of gaps, hence one less: 11 pictures over 500 ms make 20 per
            // second.
            fps_ = static_cast<double>(samples_.size() - 1) / Seconds(span);
        }
    }
    return fps_;
}

bool ScreenLoad::MaySwitch() const {
    return !lastSwitch_ || clock_() - *lastSwitch_ > kSwitchHold;
}

void ScreenLoad::DidSwitch() {
    lastSwitch_ = clock_();
    samples_.clear();
    fps_ = 0;
    quietSince_.reset();
}

// The first quiet check only starts the timer, and a single check at 5 % or more starts the three
// seconds over.
bool ScreenLoad::QuietEnoughToLeave(double area) {
    if (!QuietAgain(area)) {
        quietSince_.reset();
        return false;
    }
    const Time now = clock_();
    if (!quietSince_) {
        quietSince_ = now;
        return false;
    }
    return now - *quietSince_ >= kQuietFor;
}

std::optional<double> ScreenLoad::LeaveArea() {
    age(clock_());
    // Ageing has to come first: without new pictures nothing else drops old samples, and the last
    // busy window would be reported indefinitely.
    if (samples_.empty()) return 0.0;
    if (const auto s = Stats()) return s->Area;
    return std::nullopt;
}

bool ScreenLoad::HeldBackWorthSayingOn(std::int64_t bytesPerSec, double area, bool lan) {
    // Tested before the timer, so a call that does not qualify leaves the ten-second allowance
    // unspent.
    if (bytesPerSec <= BytesThreshold(lan) || area > kWideArea) return false;
    const Time now = clock_();
    if (heldNoteAt_ && now - *heldNoteAt_ <= kHeldNoteEvery) return false;
    heldNoteAt_ = now;
    return true;
}

bool WorthH264On(std::int64_t bytesPerSec, double area, bool lan) {
    return bytesPerSec > BytesThreshold(lan) && area > kWideArea;
}

bool QuietAgain(double area) {
    return area < kQuietArea;
}

std::int64_t H264Bitrate(std::int64_t fps, std::int64_t pixels, std::int64_t q) {
    // At 30 fps, 1920x1080 and quality 70 this gives 6,220,800, under the per-frame cap of
    // 11,796,480. On a LAN the doubled 12,441,600 is cut to that cap.
    std::int64_t b = std::min(fps * pixels * q / 700, fps * kBitsPerFrame);
    if (b == 0) return kFallbackBits;
    return std::clamp(b, kMinBits, kMaxBits);
}

int BitrateFPS(double measured, int fps) {
    // A measured 12.7 counts as 12 and 2.4 is raised to 5, but a stream set to 3 fps stays at 3.
    if (measured > 0) return std::min(fps, std::max(static_cast<int>(measured), 5));
    return fps;
}

std::int64_t H264BitrateFor(std::int64_t fps, std::int64_t pixels, std::int64_t q, bool lan) {
    const std::int64_t b = H264Bitrate(fps, pixels, q);
    // Doubled after the clamp: a LAN stream may exceed the ceiling up to the
    // per-frame cap.
    return lan ? std::min(2 * b, fps * kBitsPerFrame) : b;
}

// clock_ is declared before start_, so it is already initialised when start_ calls it.
ColdStart::ColdStart(bool lan, Clock clock)
    : clock_(std::move(clock)), start_(clock_()), done_(lan) {}

std::int64_t ColdStart::Cap(std::int64_t bits, std::int64_t capacityBits) {
    if (done_) return bits;
    if (capacityBits > 0 || clock_() - start_ >= kColdFor) {
        // Latched, so losing the capacity estimate later does not bring the cap back.
        done_ = true;
        return bits;
    }
    return std::min(bits, kColdBits);
}

bool FarFrom(std::int64_t newBits, std::int64_t oldBits) {
    if (oldBits <= 0) return true;
    const std::int64_t diff = newBits > oldBits ? newBits - oldBits : oldBits - newBits;
    // Integer form of a quarter: from 4,000,000, a change to 5,000,000 is not enough, but one bit
    // more is.
    return 4 * diff > oldBits;
}

}  // namespace node
