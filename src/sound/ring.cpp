/*
 * Buffers captured sound as whole frames in a circle and packs float samples into 16-bit PCM.
 * Write adds behind the newest frame and Read takes from the oldest; both work on one read
 * position and one frame count under the mutex. Stop ends only the writing: Read still hands out
 * what is buffered before it reports the end.
 */
#include "sound/ring.h"

#include <algorithm>
#include <utility>

namespace sound {

namespace {
constexpr int kMaxChannels = 8;
}

void CaptureRing::Write(std::span<const float> samples, int channels) {
    if (channels < 1) return;
    const int used = std::min(channels, kMaxChannels);
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    std::lock_guard lock(mu_);
    if (capacity_ < 1 || stopped_) return;
    // Storage is made at the first write, when the channel count is known. The capped count is
    // compared, so going from 9 to 10 channels keeps the buffer: both are stored as 8.
    if (samples_.empty() || used != channels_) {
        channels_ = used;
        read_ = 0;
        count_ = 0;
        samples_.assign(capacity_ * static_cast<std::size_t>(used), 0.0f);
    }
    const auto ch = static_cast<std::size_t>(used);
    for (std::size_t f = 0; f < frames; ++f) {
        // When full, the new frame takes the place of the oldest. With capacity 4 and read_ at 3,
        // read_ becomes 0, count_ 3, and the frame lands at (0 + 3) % 4 = 3, the place just given
        // up.
        if (count_ == capacity_) {
            read_ = (read_ + 1) % capacity_;
            ++dropped_;
            count_ = capacity_ - 1;
        }
        const std::size_t at = (read_ + count_) % capacity_;
        std::copy_n(
            samples.begin() + static_cast<std::ptrdiff_t>(f * static_cast<std::size_t>(channels)),
            ch, samples_.begin() + static_cast<std::ptrdiff_t>(at * ch));
        ++count_;
    }
}

std::optional<std::size_t> CaptureRing::Read(std::span<float> dst, int& channels) {
    std::lock_guard lock(mu_);
    channels = channels_;
    if (channels_ > 0 && count_ > 0 && dst.size() >= static_cast<std::size_t>(channels_)) {
        const auto ch = static_cast<std::size_t>(channels_);
        const std::size_t frames = std::min(dst.size() / ch, count_);
        // The copy may wrap past the end. With capacity 10, read_ at 8 and 5 frames to copy, 2
        // come from the end and 3 from the beginning, and read_ becomes 3.
        const std::size_t first = std::min(frames, capacity_ - read_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(read_ * ch), first * ch,
                    dst.begin());
        std::copy_n(samples_.begin(), (frames - first) * ch,
                    dst.begin() + static_cast<std::ptrdiff_t>(first * ch));
        read_ = (read_ + frames) % capacity_;
        count_ -= frames;
        return frames * ch;
    }
    if (stopped_) return std::nullopt;
    return 0;
}

std::int64_t CaptureRing::TakeDropped() {
    std::lock_guard lock(mu_);
    return std::exchange(dropped_, 0);
}

void CaptureRing::Stop(const std::string& why) {
    std::lock_guard lock(mu_);
    if (!stopped_) why_ = why;
    stopped_ = true;
}

std::string CaptureRing::StopText() const {
    std::lock_guard lock(mu_);
    return why_;
}

std::vector<std::uint8_t> pcm16(std::span<const float> samples, int in, int out) {
    if (in <= 0 || out <= 0) return {};
    const std::size_t frames = samples.size() / static_cast<std::size_t>(in);
    std::vector<std::uint8_t> pcm(frames * static_cast<std::size_t>(out) * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples.data() + f * static_cast<std::size_t>(in);
        for (int o = 0; o < out; ++o) {
            double sum = 0;
            int n = 0;
            // With 6 in and 2 out, output 0 averages channels 0, 2, 4 and output 1 averages 1, 3,
            // 5. The start is below in, so at least one channel is summed and n is not zero.
            for (int c = o % in; c < in; c += out) {
                sum += frame[c];
                ++n;
            }
            const double v = sum / n * 32767.0;
            std::int16_t s = 0;
            // Not-a-number fails both range checks below and would reach the integer cast, which
            // is undefined for it.
            if (v != v) {
                s = 0;  // not a number
            } else if (v > 32767.0) {
                s = 32767;
            } else if (v < -32768.0) {
                s = -32768;
            } else {
                s = static_cast<std::int16_t>(v);
            }
            // Going through unsigned makes the shift work on the plain bits: -2 is 0xFFFE and is
            // stored as FE FF.
            const auto u = static_cast<std::uint16_t>(s);
            const std::size_t at =
                (f * static_cast<std::size_t>(out) + static_cast<std::size_t>(o)) * 2;
            pcm[at] = static_cast<std::uint8_t>(u & 0xff);
            pcm[at + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    return pcm;
}

}  // namespace sound
