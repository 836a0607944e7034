/*
 * Converts the request and header lines between structs and JSON, and builds and splits the binary
 * packets. Each packer gets its buffer from Start, which writes the length word and type byte,
 * then fills in its own fields behind them. In the other direction ReadPacket fetches one body,
 * ParsePacket splits it without copying the payload, and Ackable judges the parsed result. Packer
 * offsets are four higher than those in ParsePacket, because the parser sees the body without its
 * length word.
 */
#include "node/screen/frame.h"

#include <algorithm>
#include <cstring>

#include "base/bigendian.h"
#include "base/format.h"
#include "base/json.h"

namespace node {

namespace {

std::string_view TrimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

// A buffer for a packet of body length l: the length word already written,
// the type byte next when l > 0.
base::Bytes Start(const PacketAlloc& alloc, std::size_t l, std::uint8_t type) {
    // l counts the type byte and what follows, but not the length word itself: PackCursor passes 3
    // and gets a 7-byte buffer.
    base::Bytes b = alloc(4 + l);
    base::PutBE32(b.data(), static_cast<std::uint32_t>(l));
    if (l > 0) b[4] = type;
    return b;
}

void CopyTail(base::Bytes& b, std::size_t at, std::span<const std::uint8_t> data) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(b.data() + at, data.data(), data.size());
}

}  // namespace

base::LineOptions StreamReqLines(std::size_t max) {
    // The cap counts the newline; the reader's does not.
    base::LineOptions opt;
    // Raising max to at least 1 keeps the subtraction from wrapping around when it is 0.
    opt.maxLine = std::max<std::size_t>(max, 1) - 1;
    opt.tooLong = base::Format("строка длиннее %d байт", max);
    return opt;
}

StreamReq DecodeStreamReq(std::string_view line) {
    StreamReq r;
    auto parsed = base::ParseObject(TrimSpace(line));
    if (!parsed) return r;
    const base::JsonFields f(*parsed);
    // A field of the wrong type keeps zero and the others still count, so
    // every result is ignored on purpose.
    (void)f.Int("w", r.W);
    (void)f.Int("q", r.Q);
    (void)f.Int("fps", r.FPS);
    (void)f.Int("mon", r.Mon);
    (void)f.Int("cpu", r.CPU);
    (void)f.Str("pw", r.PW);
    (void)f.Str("codec", r.Codec);
    (void)f.Bool("ack", r.Ack);
    (void)f.Texts("udp", r.UDP);
    (void)f.Bool("parts", r.Parts);
    (void)f.Bool("nocur", r.NoCur);
    (void)f.Bool("curpos", r.CurPos);
    return r;
}

std::string EncodeStreamHdr(const StreamHdr& h) {
    base::Json j = base::Json::object();
    j["mons"] = h.Mons;
    j["mon"] = h.Mon;
    j["w"] = h.W;
    j["h"] = h.H;
    j["codec"] = h.Codec;
    j["ack"] = h.Ack;
    j["udp"] = nullptr;
    // Keys left out from here on decode to the same zero, empty or false value, so a header read
    // back with HdrKeys::All equals the one written.
    if (h.NW != 0) j["nw"] = h.NW;
    if (h.NH != 0) j["nh"] = h.NH;
    if (!h.Rects.empty()) {
        base::Json rects = base::Json::array();
        for (const auto& r : h.Rects)
            rects.push_back({r[0], r[1], r[2], r[3]});
        j["rects"] = std::move(rects);
    }
    if (h.NoCur) j["nocur"] = true;
    if (h.CurPos) j["curpos"] = true;
    return base::DumpJson(j) + "\n";
}

base::Result<StreamHdr> DecodeStreamHdr(std::string_view line, HdrKeys keys) {
    auto parsed = base::ParseObject(TrimSpace(line));
    if (!parsed) return base::Fail(parsed.error());
    StreamHdr h;
    const base::JsonFields f(*parsed);
    base::Status s = f.Int("mons", h.Mons);
    // Each read runs only if those before it succeeded, so the error returned is that of the first
    // bad field in this order.
    if (s) s = f.Int("mon", h.Mon);
    if (s) s = f.Int("w", h.W);
    if (s) s = f.Int("h", h.H);
    if (s) s = f.Str("codec", h.Codec);
    if (s) s = f.Bool("ack", h.Ack);
    if (s) s = f.Int("nw", h.NW);
    if (s) s = f.Int("nh", h.NH);
    if (s) s = f.Bool("nocur", h.NoCur);
    if (!s) return base::Fail(s.error());
    if (keys == HdrKeys::Viewer) return h;
    if (auto st = f.Bool("curpos", h.CurPos); !st) return base::Fail(st.error());
    const base::Json* rects = f.Find("rects");
    // An explicit null counts as an absent key, unlike any other value that is not a list.
    if (rects == nullptr || rects->is_null()) return h;
    if (!rects->is_array()) return base::Fail("json: field \"rects\" is not a list");
    for (const base::Json& r : *rects) {
        // The size check comes first so that the loop below can index all four entries; one bad
        // entry fails the whole header instead of being dropped.
        if (!r.is_array() || r.size() != 4) {
            return base::Fail("json: an entry of \"rects\" is not four numbers");
        }
        std::array<std::int64_t, 4> v{};
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto n = base::JsonInt(r[i], "rects");
            if (!n) return base::Fail(n.error());
            v[i] = *n;
        }
        h.Rects.push_back(v);
    }
    return h;
}

base::Bytes PackJPEG(const PacketAlloc& alloc, std::span<const std::uint8_t> jpeg, int x, int y) {
    if (x < 0) {
        base::Bytes b = Start(alloc, 1 + jpeg.size(), kPacketWhole);
        CopyTail(b, 5, jpeg);
        return b;
    }
    // The 5 is the type byte plus two 16-bit coordinates. A 100-byte JPEG gives a length word of
    // 105 and a 109-byte buffer, with the JPEG starting at offset 9.
    base::Bytes b = Start(alloc, 5 + jpeg.size(), kPacketPart);
    base::PutBE16(b.data() + 5, static_cast<std::uint16_t>(x));
    base::PutBE16(b.data() + 7, static_cast<std::uint16_t>(y));
    CopyTail(b, 9, jpeg);
    return b;
}

base::Bytes PackH264(const PacketAlloc& alloc, std::span<const std::uint8_t> annexB, bool key) {
    base::Bytes b = Start(alloc, 2 + annexB.size(), kPacketH264);
    // The flags byte sits between the type and the data, which therefore starts at offset 6.
    b[5] = key ? 1 : 0;
    CopyTail(b, 6, annexB);
    return b;
}

base::Bytes PackCursor(const PacketAlloc& alloc, std::uint16_t kind) {
    base::Bytes b = Start(alloc, 3, kPacketCursor);
    base::PutBE16(b.data() + 5, kind);
    return b;
}

base::Bytes PackCursorPos(const PacketAlloc& alloc, std::int32_t x, std::int32_t y) {
    base::Bytes b = Start(alloc, 9, kPacketCursorPos);
    // The casts keep the bit pattern, so a negative position survives: -1 travels as four 0xFF
    // bytes and ParsePacket casts it back.
    base::PutBE32(b.data() + 5, static_cast<std::uint32_t>(x));
    base::PutBE32(b.data() + 9, static_cast<std::uint32_t>(y));
    return b;
}

base::Bytes PackIdle(const PacketAlloc& alloc) {
    // With length 0, Start skips the type byte, and the packet is just four zero bytes.
    return Start(alloc, 0, 0);
}

std::optional<ParsedPacket> ParsePacket(std::span<const std::uint8_t> body) {
    // A heartbeat's empty body gives the same result as a malformed packet, so a caller that must
    // tell them apart has to check for emptiness first.
    if (body.empty()) return std::nullopt;
    ParsedPacket p;
    p.Type = body[0];
    switch (p.Type) {
        case kPacketWhole:
            p.Data = body.subspan(1);
            return p;
        case kPacketPart:
            // The size test must precede the reads at offsets 1 and 3. A body of exactly 5 bytes
            // passes with empty Data, which Ackable then turns down.
            if (body.size() < 5) return std::nullopt;
            p.X = base::GetBE16(&body[1]);
            p.Y = base::GetBE16(&body[3]);
            p.Data = body.subspan(5);
            return p;
        case kPacketH264:
            if (body.size() < 2) return std::nullopt;
            p.Key = (body[1] & 1) != 0;
            p.Data = body.subspan(2);
            return p;
        case kPacketCursor:
            // This is only a minimum: extra bytes after the fields are ignored here and for
            // pointer positions.
            if (body.size() < 3) return std::nullopt;
            p.Cursor = base::GetBE16(&body[1]);
            return p;
        case kPacketCursorPos:
            if (body.size() < 9) return std::nullopt;
            // Going through int32 restores the sign, where the coordinates of a picture part stay
            // unsigned.
            p.X = static_cast<std::int32_t>(base::GetBE32(&body[1]));
            p.Y = static_cast<std::int32_t>(base::GetBE32(&body[5]));
            return p;
        default:
            return std::nullopt;
    }
}

std::uint32_t PacketLen(std::span<const std::uint8_t, 4> head) {
    return base::GetBE32(head.data());
}

base::Status ReadPacket(base::LineReader& in, base::Bytes& body) {
    std::array<std::uint8_t, 4> head{};
    if (auto s = in.ReadFull(head); !s) return s;
    const std::uint32_t len = PacketLen(head);
    // Checked before the resize, since a corrupt length word could otherwise ask for almost 4 GiB.
    if (len > kMaxPacketLen) {
        return base::Fail(base::Format("кадр невозможного размера: %d", len));
    }
    body.resize(len);
    // If this read fails, body already has the new length, so its contents count only when the
    // status is good.
    return in.ReadFull(body);
}

bool Ackable(const ParsedPacket& p) {
    // Relies on the numbering: the picture types are 0 to 2 and the cursor types lie above them,
    // so a new picture type with a higher number would go unacknowledged.
    return p.Type <= kPacketH264 && !p.Data.empty();
}

}  // namespace node
