// Fakes of the sound platform for the service, engine and receiver tests: a
// capture that serves a tone (or fails), and a player that records.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "node/sound/device.h"

namespace soundtest {

// Interleaved s16le of frames frames: channel c of frame f holds f + c.
inline std::vector<std::uint8_t> Ramp(int frames, int channels, int from = 0) {
    std::vector<std::uint8_t> b;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const auto v =
                static_cast<std::uint16_t>(static_cast<std::int16_t>((from + f + c) % 30000));
            b.push_back(static_cast<std::uint8_t>(v & 0xff));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return b;
}

// 20 ms of 48000 Hz stereo per read, counting the reads.
class FakeCapture final : public node::SoundCapture {
  public:
    explicit FakeCapture(node::AudioFormat f = {48000, 2, 16}) : f_(f) {}
    void Close() override { closed_ = true; }
    node::AudioFormat Format() const override { return f_; }
    std::chrono::nanoseconds Interval() const override { return std::chrono::milliseconds(20); }
    base::Result<std::vector<std::uint8_t>> Read() override {
        if (closed_) return base::Fail("закрыт");
        if (failNext_.exchange(false)) return base::Fail("устройство пропало");
        return Ramp(f_.Rate / 50, f_.Channels, 960 * reads_++);
    }
    void FailNext() { failNext_ = true; }
    bool Closed() const { return closed_; }

  private:
    node::AudioFormat f_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> failNext_{false};
    std::atomic<int> reads_{0};
};

// What a player was given.
struct PlayLog {
    std::mutex mu;
    std::vector<std::vector<std::uint8_t>> played;
    std::vector<int> volumes;  // every SetVolume, in order
    std::vector<int> volumeAtPlay;
    std::optional<node::AudioFormat> format;
    int slots = 0;
    bool closed = false;

    std::size_t Played() {
        std::lock_guard lock(mu);
        return played.size();
    }
};

class FakePlayer final : public node::AudioPlayer {
  public:
    explicit FakePlayer(std::shared_ptr<PlayLog> log) : log_(std::move(log)) {}
    void Close() override {
        std::lock_guard lock(log_->mu);
        log_->closed = true;
    }
    void Play(std::span<const std::uint8_t> pcm) override {
        std::lock_guard lock(log_->mu);
        log_->played.emplace_back(pcm.begin(), pcm.end());
        log_->volumeAtPlay.push_back(volume_);
    }
    void SetVolume(int level) override {
        std::lock_guard lock(log_->mu);
        volume_ = level;
        log_->volumes.push_back(level);
    }

  private:
    std::shared_ptr<PlayLog> log_;
    int volume_ = -1;
};

// A player hook that records into log.
inline node::OpenPlayerFunc Recorder(std::shared_ptr<PlayLog> log) {
    return
        [log](node::AudioFormat f, int slots) -> base::Result<std::unique_ptr<node::AudioPlayer>> {
            {
                std::lock_guard lock(log->mu);
                log->format = f;
                log->slots = slots;
            }
            return std::unique_ptr<node::AudioPlayer>(std::make_unique<FakePlayer>(log));
        };
}

}  // namespace soundtest
