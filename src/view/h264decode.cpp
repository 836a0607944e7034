/*
 * Adapts vcodec's decoder to the viewer's interface: the returned maker wraps each new decoder in
 * an object that owns it, passes access units through and closes it on destruction.
 */
#include "view/h264decode.h"

#include "vcodec/decoder.h"

namespace view {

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

MakeH264Decoder DefaultH264Decoder() {
    return [](int w, int h) -> std::unique_ptr<H264Decoder> {
        auto d = vcodec::NewDecoder(w, h);
        // VDecoder uses d_ unchecked, even in its destructor, so a null must not be wrapped.
        if (!d) return nullptr;
        return std::make_unique<VDecoder>(std::move(d));
    };
}

}  // namespace view
