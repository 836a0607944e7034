// A test viewer of the screen stream: writes a request line, reads the
// header, then reads packets, acknowledges them when the header says so, and
// draws the pictures into an RGBA canvas: JPEG with libjpeg-turbo, H.264 with
// the program's own decoder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/geometry.h"
#include "node/screen/frame.h"
#include "vcodec/decoder.h"

namespace screentest {

class ScreenViewer {
  public:
    explicit ScreenViewer(base::Conn& conn);
    ~ScreenViewer();
    ScreenViewer(const ScreenViewer&) = delete;
    ScreenViewer& operator=(const ScreenViewer&) = delete;

    // Writes a request line (without its line feed) as any viewer may: any
    // subset of the keys the host reads. Ours writes node::StreamRequestLine.
    base::Status Request(std::string_view line);

    // Reads and decodes the header; the canvas takes its size. The header
    // comes back as the JSON the host wrote, for tests of its exact form.
    base::Result<base::Json> Header(std::chrono::nanoseconds limit = std::chrono::seconds(20));

    struct Packet {
        std::uint32_t len = 0;  // 0: a heartbeat
        base::Bytes body;
        std::uint8_t type = 0;
        int x = 0, y = 0;
        std::uint16_t cursor = 0;
        bool key = false;
        std::size_t dataLen = 0;
    };

    // The next packet within limit. Pictures are drawn; ackable packets are
    // acknowledged while acknowledging is on.
    base::Result<Packet> Next(std::chrono::nanoseconds limit = std::chrono::seconds(20));

    // Reads until a packet of this type arrives (or the time is up).
    base::Result<Packet> NextOf(std::uint8_t type,
                                std::chrono::nanoseconds limit = std::chrono::seconds(20));

    const node::StreamHdr& Hdr() const { return hdr_; }
    int W() const { return w_; }
    int H() const { return h_; }
    // The picture as the viewer holds it, RGBA.
    const std::vector<std::uint8_t>& Canvas() const { return canvas_; }
    // The rectangle the last picture covered.
    node::Rect LastDrawn() const { return last_; }

    bool acking = true;
    // H.264 units are decoded into the canvas; tests whose encoder is a fake
    // turn this off and only count them.
    bool decodeH264 = true;
    int heartbeats = 0;
    int pictures = 0;
    int wholes = 0;
    int h264 = 0;      // H.264 units received
    int h264Keys = 0;  // of them, key frames

  private:
    base::Status draw(std::span<const std::uint8_t> jpeg, int x, int y);

    base::Conn& conn_;
    base::LineReader reader_;
    base::Status decode(std::span<const std::uint8_t> unit);

    void* tj_ = nullptr;                    // the libjpeg-turbo decompressor, made on first use
    std::unique_ptr<vcodec::Decoder> dec_;  // made at the first H.264 unit
    node::StreamHdr hdr_;
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> canvas_;
    node::Rect last_;
};

// The largest difference of one colour channel between an RGBA picture and a
// BGRA one of the same size, over r.
int MaxDiff(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& bgra, int w,
            node::Rect r);

// The largest difference of one colour channel between two RGBA pictures of
// w×h, over the pixels of want whose neighbours two pixels away in each
// direction have their colour: lossy coding blurs edges, not flat areas.
// 1000 when the sizes do not fit.
// Peak signal-to-noise ratio in dB of an RGBA picture against a BGRA one of
// the same size over r (colour channels only); 100 for identical pictures,
// 0 when the sizes do not fit.
double PSNR(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& bgra, int w,
            node::Rect r);

int MaxDiffAwayFromEdges(const std::vector<std::uint8_t>& got,
                         const std::vector<std::uint8_t>& want, int w, int h);

}  // namespace screentest
