// The viewer's side of the screen stream: the request line, the host's header
// line as the viewer takes it, and the receiver of frame packets that
// acknowledges pictures and hands them to the viewer's picture room (JPEG
// pictures and tiles, H.264 access units).
//
// Threads: one stream runs on one thread, the caller's; it is the only
// reader of the connection and, after the request line, its only writer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/screen/frame.h"

namespace node {

// Stream options: picture width, JPEG quality, frames per second, share of
// one core in percent, monitor.
struct StreamOpts {
    int W = 0, Q = 0, FPS = 0, CPU = 0, Mon = 0;
};

// The largest picture the viewer draws: each side at most this many pixels,
// and at most kMaxPictureArea pixels in all. Anything larger is refused
// before memory is taken for it.
inline constexpr int kMaxPictureSide = 32767;
inline constexpr long long kMaxPictureArea = 64LL * 1024 * 1024;

// True when a w×h picture is within the caps (and not empty).
bool PictureSizeOK(long long w, long long h);

// The request line, line feed included. It writes every key the viewer
// sends, zeros included: the codec is always left to the host, the pointer
// drawn in, pictures acknowledged and parts accepted. The host reads any
// subset of the keys (DecodeStreamReq, frame.h).
std::string StreamRequestLine(const StreamOpts& o);

// The longest header line the viewer reads, its line feed not counted.
inline constexpr std::size_t kMaxHeaderLine = 64 * 1024;

// How the viewer reads the host's header line (base::LineReader): at most
// kMaxHeaderLine bytes before its line feed (a longer one ends the stream).
// The bytes after it are the packets (ReadPacket).
base::LineOptions StreamHdrLines();

// Decodes and checks a header line as the viewer takes it: only the keys the
// viewer uses are read (DecodeStreamHdr with HdrKeys::Viewer). Not JSON, a
// side not positive, or a size over the picture caps is an error.
base::Result<StreamHdr> ViewerStreamHdr(std::string_view line);

// What the viewer does with the pictures of one stream; its picture room
// implements it. Called on the stream's thread, in packet order.
class StreamPictures {
  public:
    virtual ~StreamPictures() = default;
    // The header was read and checked: pictures come at its size.
    virtual void Start(const StreamHdr& h) = 0;
    // A JPEG picture at (0, 0), or a tile at (x, y).
    virtual void JPEG(std::span<const std::uint8_t> jpeg, int x, int y) = 0;
    // An H.264 access unit in Annex B form; an error ends the stream.
    virtual base::Status H264(std::span<const std::uint8_t> annexB, bool key) = 0;
};

// Receives packets after the header from in (ReadPacket) until the stream
// ends and returns why. An acknowledgement goes to ack for every picture packet when
// the header asked for them (wantAck), before the picture is handed on.
base::Status ReceiveStream(base::LineReader& in, base::Conn& ack, bool wantAck,
                           StreamPictures& pictures);

// One stream on a connection whose handshake is done: writes the request,
// reads and checks the header, starts the pictures, calls onHeader (when
// given) and receives until the stream ends. Returns why it ended.
base::Status RunStream(base::Conn& conn, const StreamOpts& o, StreamPictures& pictures,
                       const std::function<void(const StreamHdr&)>& onHeader);

}  // namespace node
