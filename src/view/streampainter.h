// Draws the pictures of one screen stream into a Screen: JPEG pictures and
// tiles decoded here; H.264 access units handed to the screen's video sink
// when it has one (parameter sets apart, NAL units with 4-byte lengths), and
// otherwise decoded here and drawn as pixels.
//
// The packet types decide, not the header's codec: a host may switch between
// JPEG and H.264 at any time, and the painter follows. Entering video mode
// with a sink is logged once per entry; leaving it stops the sink. Without a
// sink each entry into video mode starts a fresh decoder that waits for a
// key frame.
//
// Threads: one per stream, on the stream's thread.
#pragma once

#include <functional>
#include <memory>

#include "node/screen/streamclient.h"
#include "view/h264decode.h"
#include "view/jpegdecode.h"
#include "view/picture.h"

namespace node {
class HostDialer;
class Link;
}  // namespace node

namespace view {

class StreamPainter final : public node::StreamPictures {
  public:
    // makeDecoder serves H.264 when the screen has no video sink; without it
    // such access units are dropped.
    StreamPainter(Screen& screen, MakeH264Decoder makeDecoder);

    // Sizes the screen to the header's pictures and takes its video sink.
    void Start(const node::StreamHdr& h) override;
    void JPEG(std::span<const std::uint8_t> jpeg, int x, int y) override;
    base::Status H264(std::span<const std::uint8_t> annexB, bool key) override;

  private:
    Screen& screen_;
    const MakeH264Decoder makeDecoder_;
    std::shared_ptr<VideoSink> sink_;
    int w_ = 0, h_ = 0;  // the header's picture size
    JpegDecoder jpeg_;
    base::Bytes avcc_;  // reused from unit to unit
    std::unique_ptr<H264Decoder> dec_;
    bool video_ = false;      // the last picture packet was H.264
    bool announced_ = false;  // the switch to the sink has been logged
    bool waitKey_ = false;    // a new decoder has not been fed yet
};

// Opens the screen stream of host's computer through link, sizes screen from
// the header, calls onHeader (may be empty) once, and draws pictures until the
// stream ends; returns why it ended. Stopping link ends it wherever it is:
// the dial, the handshake or the pictures. Blocks the caller's thread.
base::Status PaintStream(const node::HostDialer& host, node::Link& link, Screen& screen,
                         const std::function<void(const node::StreamHdr&)>& onHeader,
                         const node::StreamOpts& o);

}  // namespace view
