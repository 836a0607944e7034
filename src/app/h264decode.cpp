// The decoder the stream client uses for H.264 when no video sink shows it:
// libavcodec through vcodec.
#include "app/streamclient.h"
#include "vcodec/decoder.h"

namespace app {

namespace {

class VDecoder final : public H264Decoder {
  public:
    explicit VDecoder(std::unique_ptr<vcodec::Decoder> d) : d_(std::move(d)) {}
    ~VDecoder() override { d_->Close(); }
    base::Result<const vcodec::NV12Frame*> Decode(std::span<const std::uint8_t> au) override {
        return d_->Decode(au);
    }

  private:
    std::unique_ptr<vcodec::Decoder> d_;
};

}  // namespace

MakeH264Decoder defaultH264Decoder() {
    return [](int w, int h) -> std::unique_ptr<H264Decoder> {
        auto d = vcodec::NewDecoder(w, h);
        if (!d) return nullptr;
        return std::make_unique<VDecoder>(std::move(d));
    };
}

}  // namespace app
