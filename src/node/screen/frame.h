// The screen stream's wire format, inside the secure record stream: the
// viewer's request line, the host's header line, and the length-prefixed
// packets that follow (pictures, H.264 access units, cursor shapes, pointer
// positions, heartbeats), plus the acknowledgement rule.
//
// Every function here but ReadPacket is pure; any thread may call any of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/linereader.h"

namespace node {

// What the viewer asks for. Every key is optional; zero means "the default",
// which the host applies when it sets the stream up.
struct StreamReq {
    std::int64_t W = 0;              // "w": picture width in pixels
    std::int64_t Q = 0;              // "q": JPEG quality
    std::int64_t FPS = 0;            // "fps": most pictures per second
    std::int64_t Mon = 0;            // "mon": monitor index, -1 for all at once
    std::int64_t CPU = 0;            // "cpu": share of one core in percent
    std::string PW{};                // "pw": accepted and ignored
    std::string Codec{};             // "codec": "jpeg", "h264" or "auto"
    bool Ack = false;                // "ack": the viewer acknowledges picture packets
    std::vector<std::string> UDP{};  // "udp": accepted and ignored
    bool Parts = false;              // "parts": bands and split regions even with "ack"
    bool NoCur = false;              // "nocur": cursor-shape packets instead of a drawn pointer
    bool CurPos = false;             // "curpos": with "nocur", pointer-position packets too

    friend bool operator==(const StreamReq&, const StreamReq&) = default;
};

// The longest request line the host reads, newline included. Real requests are
// about a hundred bytes; the cap keeps a peer from making the host buffer
// without bound.
inline constexpr std::size_t kMaxRequestLine = 64 * 1024;

// How the request line is read (base::LineReader): at most max bytes with its
// newline. The reader then hands the bytes after the line to the
// acknowledgement reader.
base::LineOptions StreamReqLines(std::size_t max = kMaxRequestLine);

// Decodes one request line. White space around it is trimmed. Nothing is
// refused: a line that is not a JSON object gives every default, and a field
// whose value has the wrong type keeps zero.
StreamReq DecodeStreamReq(std::string_view line);

// The host's answer.
struct StreamHdr {
    std::int64_t Mons = 0;  // number of monitors
    std::int64_t Mon = 0;   // the monitor shown
    std::int64_t W = 0;     // size of every picture
    std::int64_t H = 0;
    std::string Codec;  // "jpeg", "h264" or "auto"
    bool Ack = false;   // the host expects acknowledgements
    // "udp" is always written as null.
    std::int64_t NW = 0;  // the monitor's own size in pixels; written when not 0
    std::int64_t NH = 0;
    std::vector<std::array<std::int64_t, 4>> Rects;  // written when not empty
    bool NoCur = false;                              // written when true
    bool CurPos = false;                             // written when true

    friend bool operator==(const StreamHdr&, const StreamHdr&) = default;
};

// The header as one JSON line, "\n" included, keys in wire order.
std::string EncodeStreamHdr(const StreamHdr& h);

// Which keys DecodeStreamHdr reads: all of them, or only those the viewer
// uses ("rects" and "curpos" are then left unread, so whatever they hold does
// not matter to the viewer).
enum class HdrKeys { All, Viewer };

// Decodes the header line (white space around it trimmed). Fails on a line
// that is not a JSON object, a value of the wrong type, or a rectangle that is
// not four integers; an absent key reads as zero and "udp" is not read.
base::Result<StreamHdr> DecodeStreamHdr(std::string_view line, HdrKeys keys = HdrKeys::All);

// Packet types: the first byte of a non-empty packet body.
inline constexpr std::uint8_t kPacketWhole = 0;      // a JPEG of the whole picture
inline constexpr std::uint8_t kPacketPart = 1;       // u16 x, u16 y, a JPEG of a part
inline constexpr std::uint8_t kPacketH264 = 2;       // flags byte, Annex B access unit
inline constexpr std::uint8_t kPacketCursor = 3;     // u16 cursor kind
inline constexpr std::uint8_t kPacketCursorPos = 4;  // s32 x, s32 y

// Longest packet body a reader accepts; longer ones end the stream.
inline constexpr std::uint32_t kMaxPacketLen = 32 * 1024 * 1024;

// The acknowledgement byte the viewer sends for every ackable packet.
inline constexpr std::uint8_t kAckByte = 1;

// Hands out a buffer of exactly n bytes for one packet (the packet sender's
// pool). A reused buffer keeps old bytes; the packers overwrite all n.
using PacketAlloc = std::function<base::Bytes(std::size_t n)>;

// x < 0: a whole picture (y unused); otherwise a part at (x, y), each written
// as its low 16 bits.
base::Bytes PackJPEG(const PacketAlloc& alloc, std::span<const std::uint8_t> jpeg, int x, int y);
base::Bytes PackH264(const PacketAlloc& alloc, std::span<const std::uint8_t> annexB, bool key);
base::Bytes PackCursor(const PacketAlloc& alloc, std::uint16_t kind);
base::Bytes PackCursorPos(const PacketAlloc& alloc, std::int32_t x, std::int32_t y);
// The heartbeat: a zero length and nothing after it.
base::Bytes PackIdle(const PacketAlloc& alloc);

// One parsed packet body.
struct ParsedPacket {
    std::uint8_t Type = 0;
    // JPEG (types 0, 1) or Annex B (type 2) bytes: a view into the body.
    std::span<const std::uint8_t> Data;
    int X = 0;  // type 1: the unsigned corner; type 4: the signed position
    int Y = 0;
    bool Key = false;          // type 2: bit 0 of the flags
    std::uint16_t Cursor = 0;  // type 3
};

// Parses the body of a packet (the bytes after a non-zero length). Nothing for
// an empty or short body and for an unknown type. Data points into body.
std::optional<ParsedPacket> ParsePacket(std::span<const std::uint8_t> body);

// The body length a packet's four-byte header announces (big-endian).
std::uint32_t PacketLen(std::span<const std::uint8_t, 4> head);

// The one reader of the packets after the header line: the viewer's
// ReceiveStream (streamclient.h) reads through it, and so do the tests and
// the fuzz target. Reads the next packet's length, then that many bytes into
// body (emptied for a heartbeat). A length above kMaxPacketLen fails before
// anything more is read, and so does the connection's error or the end of the
// stream within a packet.
base::Status ReadPacket(base::LineReader& in, base::Bytes& body);

// Whether the viewer acknowledges this packet: a picture or access unit with
// data.
bool Ackable(const ParsedPacket& p);

}  // namespace node
