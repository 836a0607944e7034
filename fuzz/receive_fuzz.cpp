// The stream receiver over any bytes after the header: it ends with an error
// (at the latest at the end of the input), acknowledges at most one byte per
// packet, and leaves a picture within the caps. The first byte picks the
// read size, the second the header's flags and outputs.
#include <cstdlib>
#include <memory>
#include <span>

#include "base/linereader.h"
#include "memconn.h"
#include "node/screen/streamclient.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace {

class NullSink final : public view::VideoSink {
  public:
    void Frame(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
               std::span<const std::uint8_t> avcc, bool) override {
        if (avcc.empty()) std::abort();
    }
    void Stop() override {}
};

// Gives a small grey picture for every access unit.
class GreyDecoder final : public view::H264Decoder {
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
    base::LineReader in(conn, 64 * 1024);
    view::Screen screen;
    if (flags & 2) screen.Attach(nullptr, std::make_shared<NullSink>());
    node::StreamHdr h;
    h.Mons = 1;
    h.W = h.NW = 64;
    h.H = h.NH = 48;
    h.Codec = "auto";
    h.Ack = (flags & 1) != 0;
    view::StreamPainter pictures(screen, [](int, int) { return std::make_unique<GreyDecoder>(); });
    pictures.Start(h);
    if (node::ReceiveStream(in, ack, h.Ack, pictures)) std::abort();
    if (ack.written * 5 > input.size()) std::abort();  // a packet takes at least 5 bytes
    if (!(flags & 1) && ack.written != 0) std::abort();
    const auto f = screen.Frame();
    if (!node::PictureSizeOK(f.W, f.H)) std::abort();
    return 0;
}
