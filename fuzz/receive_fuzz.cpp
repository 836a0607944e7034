// The stream receiver over any bytes after the header: it ends with an error
// (at the latest at the end of the input), acknowledges at most one byte per
// packet, and leaves a picture within the caps. The first byte picks the
// read size, the second the header's flags and outputs.
#include <cstdlib>
#include <memory>
#include <span>

#include "app/jpegdecode.h"
#include "app/picture.h"
#include "app/streamclient.h"
#include "base/linereader.h"
#include "memconn.h"

namespace {

class NullSink final : public app::VideoSink {
  public:
    void Frame(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
               std::span<const std::uint8_t> avcc, bool) override {
        if (avcc.empty()) std::abort();
    }
    void Stop() override {}
};

// Gives a small grey picture for every access unit.
class GreyDecoder final : public app::H264Decoder {
  public:
    GreyDecoder() {
        f_.W = 32;
        f_.H = 16;
        f_.Pix.assign(vcodec::NV12Size(32, 16), 128);
    }
    base::Result<const vcodec::NV12Frame*> Decode(std::span<const std::uint8_t> au) override {
        if (au.empty()) std::abort();
        return &f_;
    }

  private:
    vcodec::NV12Frame f_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = data[0] == 0 ? size : data[0];
    const std::uint8_t flags = data[1];
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    fuzz::MemConn conn(input, step);
    fuzz::MemConn ack({}, 1);
    base::LineReader in(conn, app::kMaxHeaderLine);
    app::Screen screen;
    if (flags & 2) screen.Attach(nullptr, std::make_shared<NullSink>());
    app::StreamHeader h{1, 0, 64, 48, "auto", 64, 48, false, (flags & 1) != 0};
    screen.resize(64, 48);
    const app::MakeH264Decoder make = [](int, int) { return std::make_unique<GreyDecoder>(); };
    if (app::receiveStream(in, ack, screen, h, make)) std::abort();
    if (ack.written * 5 > input.size()) std::abort();  // a packet takes at least 5 bytes
    if (!(flags & 1) && ack.written != 0) std::abort();
    const auto f = screen.Frame();
    if (!app::pictureSizeOK(f.W, f.H)) std::abort();
    return 0;
}
