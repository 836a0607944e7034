// Fakes of the H.264 encoder seam: an encoder that records what it is asked
// and answers with marked bytes, one that also takes picture surfaces, an
// opener that counts and may refuse, and a capture that records the pixel
// layouts asked of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node/screen/framesource.h"
#include "node/screen/videoencoder.h"
#include "node/screen/videopath.h"

namespace screentest {

// What every encoder an opener made was asked, shared with the test.
struct EncoderLog {
    std::mutex mu;
    std::vector<node::EncoderConfig> opened;
    std::vector<int> bitrates;  // SetBitrate calls, in order
    int bgra = 0, surfaces = 0;
    int closed = 0;
    std::optional<base::Error> failOpen, failSetBitrate, failSurface, failEncode;
};

class FakeEncoder : public node::Encoder {
  public:
    explicit FakeEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
    ~FakeEncoder() override { Close(); }

    void Close() override {
        if (closed_) return;
        closed_ = true;
        std::lock_guard lock(log_->mu);
        ++log_->closed;
    }
    base::Result<node::EncodedFrame> EncodeBGRA(std::span<const std::uint8_t> pixels,
                                                int stride) override {
        {
            std::lock_guard lock(log_->mu);
            ++log_->bgra;
            if (log_->failEncode) return base::Fail(*log_->failEncode);
        }
        if (pixels.size() < static_cast<std::size_t>(stride)) return base::Fail("short");
        return unit();
    }
    base::Status SetBitrate(int bps) override {
        std::lock_guard lock(log_->mu);
        log_->bitrates.push_back(bps);
        if (log_->failSetBitrate) return base::Fail(*log_->failSetBitrate);
        return {};
    }
    std::chrono::nanoseconds Waited() const override { return std::chrono::milliseconds(1); }

  protected:
    // Bytes marked with the frame number; the first is a key frame.
    base::Result<node::EncodedFrame> unit() {
        if (closed_) return base::Fail("кодировщик уже закрыт");
        out_ = {0, 0, 0, 1, 0x65, static_cast<std::uint8_t>(frame_)};
        const bool key = frame_ == 0;
        ++frame_;
        return node::EncodedFrame{out_, key};
    }

    std::shared_ptr<EncoderLog> log_;
    std::vector<std::uint8_t> out_;
    int frame_ = 0;
    bool closed_ = false;
};

class FakeSurfaceEncoder final : public FakeEncoder, public node::SurfaceEncoder {
  public:
    using FakeEncoder::FakeEncoder;
    base::Result<node::EncodedFrame> EncodeSurface(const void*) override {
        {
            std::lock_guard lock(log_->mu);
            ++log_->surfaces;
            if (log_->failSurface) return base::Fail(*log_->failSurface);
        }
        return unit();
    }
};

// Opens FakeEncoders (FakeSurfaceEncoders when surfaces is set) recording
// into log, or fails with log->failOpen.
inline node::EncoderOpener FakeOpener(std::shared_ptr<EncoderLog> log, bool surfaces = false) {
    return [log, surfaces](
               const node::EncoderConfig& c) -> base::Result<std::unique_ptr<node::Encoder>> {
        {
            std::lock_guard lock(log->mu);
            log->opened.push_back(c);
            if (log->failOpen) return base::Fail(*log->failOpen);
        }
        if (surfaces) return std::make_unique<FakeSurfaceEncoder>(log);
        return std::make_unique<FakeEncoder>(log);
    };
}

// A capture that only records the layouts asked of it.
class LayoutCapture final : public node::Capturer, public node::FormatSwitcher {
  public:
    void Close() override {}
    base::Result<node::CaptureFrame> Next(std::chrono::nanoseconds) override {
        return base::Fail(node::ErrCaptureTimeout());
    }
    base::Status SetFormat(node::PixelFormat f) override {
        asked.push_back(f);
        if (fail) return base::Fail(*fail);
        return {};
    }

    std::vector<node::PixelFormat> asked;
    std::optional<base::Error> fail;
};

}  // namespace screentest
