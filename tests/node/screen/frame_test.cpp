/*
 * Pins the bytes of the screen stream in both directions: the JSON request and header lines, and
 * the binary packets that follow a line. A packet is a four-byte big-endian length, then a body of
 * a type byte and its fields; the length does not count itself. The Pack functions build whole
 * packets in a buffer from the caller's allocator, ReadPacket takes the length off the stream, and
 * ParsePacket works on the body alone. The two line decoders differ in strictness: a request falls
 * back to defaults, while a header with a wrong field is refused.
 */
#include "node/screen/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/textconn.h"

namespace {

base::Bytes Alloc(std::size_t n) {
    // Old bytes in a pooled buffer must be overwritten: start from junk.
    return base::Bytes(n, 0xAA);
}

// The values run 3, 10, 17 and so on modulo 256. As 7 is odd, they repeat only after 256 bytes, so
// shifted, dropped or swapped payload bytes show up in a comparison.
base::Bytes Seq(std::size_t n) {
    base::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// Builds an expected packet: the literal header bytes, then the payload unchanged.
base::Bytes Cat(std::initializer_list<std::uint8_t> head, const base::Bytes& tail) {
    base::Bytes b(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(Frame, PackJPEGWholeAndPart) {
    const base::Bytes jpeg = Seq(1000);
    // An x of -1 selects the whole-picture form, which has no corner, so the 99 appears nowhere.
    // The length is 1 type byte + 1000 = 1001 = 0x3E9.
    EXPECT_EQ(node::PackJPEG(Alloc, jpeg, -1, 99), Cat({0x00, 0x00, 0x03, 0xE9, 0x00}, jpeg));
    // The part form adds two 16-bit corners: 1 + 4 + 1000 = 1005 = 0x3ED.
    EXPECT_EQ(node::PackJPEG(Alloc, jpeg, 16, 32),
              Cat({0x00, 0x00, 0x03, 0xED, 0x01, 0x00, 0x10, 0x00, 0x20}, jpeg));
    // Corners keep their low 16 bits.
    EXPECT_EQ(node::PackJPEG(Alloc, {}, 0x12345, 0x1FFFF),
              base::Bytes({0x00, 0x00, 0x00, 0x05, 0x01, 0x23, 0x45, 0xFF, 0xFF}));
}

TEST(Frame, PackOthers) {
    const base::Bytes au = Seq(100);
    // The length is type + flags + 100 = 102 = 0x66; the flags byte carries the key-frame bit.
    EXPECT_EQ(node::PackH264(Alloc, au, true), Cat({0x00, 0x00, 0x00, 0x66, 0x02, 0x01}, au));
    EXPECT_EQ(node::PackH264(Alloc, au, false), Cat({0x00, 0x00, 0x00, 0x66, 0x02, 0x00}, au));
    // 32513 is 0x7F01, sent high byte first.
    EXPECT_EQ(node::PackCursor(Alloc, 32513),
              base::Bytes({0x00, 0x00, 0x00, 0x03, 0x03, 0x7F, 0x01}));
    // Positions are signed 32-bit values, so -1 becomes four FF bytes, unlike the 16-bit corners
    // of a picture part.
    EXPECT_EQ(node::PackCursorPos(Alloc, -1, 0x01020304),
              base::Bytes(
                  {0x00, 0x00, 0x00, 0x09, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}));
    // The idle packet is only a zero length word; it has no body and therefore no type byte.
    EXPECT_EQ(node::PackIdle(Alloc), base::Bytes(4, 0));
}

// One request per packet, and it includes the length word: 4 + 1 + 10 = 15 for a whole JPEG, 4 + 5
// + 10 = 19 for a part, 4 + 2 + 10 = 16 for H.264. The second call also shows that corner 0 means
// a part, not the whole picture.
TEST(Frame, PackAsksForExactLength) {
    std::vector<std::size_t> asked;
    const node::PacketAlloc alloc = [&](std::size_t n) {
        asked.push_back(n);
        return base::Bytes(n);
    };
    node::PackJPEG(alloc, Seq(10), -1, 0);
    node::PackJPEG(alloc, Seq(10), 0, 0);
    node::PackH264(alloc, Seq(10), true);
    node::PackCursor(alloc, 1);
    node::PackCursorPos(alloc, 1, 2);
    node::PackIdle(alloc);
    EXPECT_EQ(asked, (std::vector<std::size_t>{15, 19, 16, 7, 13, 4}));
}

// One body and what parsing it must give. The defaults let a refused body stop after ok, and a
// position row stop after y.
struct ParseCase {
    const char* name;
    base::Bytes body;
    bool ok;
    std::uint8_t type = 0;
    int x = 0, y = 0;
    bool key = false;
    std::uint16_t cursor = 0;
    // Offset and length of the payload inside body; the offset is checked only when the length is
    // not zero.
    std::size_t dataAt = 0, dataLen = 0;
    // True in the table just for picture types 0 to 2 that carry at least one payload byte.
    bool ackable = false;
};

TEST(Frame, ParsePacket) {
    // The rows fix signedness and tolerance. Part corners are unsigned, so FF FE is 65534, while
    // FF FF FF FF as a position is -1. Only the lowest H.264 flag bit means a key frame: FE is not
    // one, FF is. Bytes after a cursor or position are ignored, but a body one byte short is
    // refused.
    const std::vector<ParseCase> cases = {
        {"empty", {}, false},
        {"whole without data", {0}, true, 0, 0, 0, false, 0, 1, 0, false},
        {"whole", {0, 0xFF, 0xD8}, true, 0, 0, 0, false, 0, 1, 2, true},
        {"part short", {1, 0, 1, 0}, false},
        {"part", {1, 0xFF, 0xFE, 0x00, 0x20, 9}, true, 1, 65534, 32, false, 0, 5, 1, true},
        {"part without data", {1, 0, 1, 0, 2}, true, 1, 1, 2, false, 0, 5, 0, false},
        {"h264 short", {2}, false},
        {"h264 flags FE", {2, 0xFE, 1}, true, 2, 0, 0, false, 0, 2, 1, true},
        {"h264 flags 01", {2, 0x01, 1, 2}, true, 2, 0, 0, true, 0, 2, 2, true},
        {"h264 flags FF", {2, 0xFF}, true, 2, 0, 0, true, 0, 2, 0, false},
        {"cursor short", {3, 0x7F}, false},
        {"cursor", {3, 0x7F, 0x00, 0xEE}, true, 3, 0, 0, false, 32512, 0, 0, false},
        {"pos short", {4, 0, 0, 0, 0, 0, 0, 0}, false},
        {"pos", {4, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x55}, true, 4, -1, 256},
        {"pos extremes", {4, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}, true, 4, INT32_MIN, INT32_MAX},
        {"unknown type", {5, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"type FF", {0xFF}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = node::ParsePacket(c.body);
        // Has to be an ASSERT, because the lines below dereference the result.
        ASSERT_EQ(p.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p->Type, c.type);
        EXPECT_EQ(p->X, c.x);
        EXPECT_EQ(p->Y, c.y);
        EXPECT_EQ(p->Key, c.key);
        EXPECT_EQ(p->Cursor, c.cursor);
        EXPECT_EQ(p->Data.size(), c.dataLen);
        if (c.dataLen > 0) {
            EXPECT_EQ(p->Data.data(), c.body.data() + c.dataAt);  // a view, no copy
        }
        EXPECT_EQ(node::Ackable(*p), c.ackable);
    }
}

TEST(Frame, PackThenParse) {
    const base::Bytes jpeg = Seq(50);
    const base::Bytes pkt = node::PackJPEG(Alloc, jpeg, 1919, 1079);
    // ParsePacket expects the body without its length word, hence the skip of four. The parsed
    // data points into pkt, which must outlive it.
    const auto p = node::ParsePacket(std::span(pkt).subspan(4));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->X, 1919);
    EXPECT_EQ(p->Y, 1079);
    EXPECT_TRUE(std::equal(p->Data.begin(), p->Data.end(), jpeg.begin(), jpeg.end()));
}

TEST(Frame, DecodeRequest) {
    // Spaces before the object, CRLF after it and an unknown nested key must not disturb the known
    // fields.
    const auto all = node::DecodeStreamReq(
        "  {\"w\":1600,\"q\":70,\"fps\":30,\"cpu\":50,\"mon\":-1,\"codec\":\"auto\",\"nocur\":true,"
        "\"curpos\":true,\"ack\":true,\"parts\":true,\"pw\":\"x\",\"udp\":[\"1.2.3.4:5\"],"
        "\"extra\":{\"a\":1}}\r\n");
    EXPECT_EQ(all.W, 1600);
    EXPECT_EQ(all.Q, 70);
    EXPECT_EQ(all.FPS, 30);
    EXPECT_EQ(all.CPU, 50);
    EXPECT_EQ(all.Mon, -1);
    EXPECT_EQ(all.Codec, "auto");
    EXPECT_TRUE(all.NoCur);
    EXPECT_TRUE(all.CurPos);
    EXPECT_TRUE(all.Ack);
    EXPECT_TRUE(all.Parts);
    EXPECT_EQ(all.PW, "x");
    EXPECT_EQ(all.UDP, std::vector<std::string>{"1.2.3.4:5"});

    // Not JSON, not an object, trailing junk, empty object: every default.
    for (const char* line : {"garbage\n", "[1,2]\n", "{\"w\":800} x\n", "{}\n", "\n", ""}) {
        SCOPED_TRACE(line);
        const auto r = node::DecodeStreamReq(line);
        // The line with {"w":800} followed by junk matters most here: a decoder that kept what it
        // had read so far would give 800.
        EXPECT_EQ(r.W, 0);
        EXPECT_EQ(r.Q, 0);
        EXPECT_EQ(r.Codec, "");
        EXPECT_FALSE(r.Ack);
    }

    // A field of the wrong type keeps zero; the others still count. Keys match
    // without regard to case.
    const auto mixed =
        node::DecodeStreamReq("{\"w\":\"800\",\"Q\":70,\"fps\":1.5,\"ack\":1,\"NoCur\":true}");
    // Nothing is converted: a quoted number, a fraction for an integer and 1 for a boolean each
    // leave their own field at its default.
    EXPECT_EQ(mixed.W, 0);
    EXPECT_EQ(mixed.Q, 70);
    EXPECT_EQ(mixed.FPS, 0);
    EXPECT_FALSE(mixed.Ack);
    EXPECT_TRUE(mixed.NoCur);
    // Numbers beyond 32 bits are still numbers.
    EXPECT_EQ(node::DecodeStreamReq("{\"w\":5000000000}").W, 5000000000);
}

// Compared as text, so key order counts too. The first six keys, with "udp" as null, are written
// even at zero or false; nw, nh, nocur and curpos appear only when set.
TEST(Frame, EncodeHeader) {
    node::StreamHdr h;
    h.Mons = 2;
    h.Mon = 0;
    h.W = 1280;
    h.H = 800;
    h.Codec = "auto";
    h.Ack = true;
    h.NW = 2880;
    h.NH = 1800;
    EXPECT_EQ(node::EncodeStreamHdr(h),
              "{\"mons\":2,\"mon\":0,\"w\":1280,\"h\":800,\"codec\":\"auto\",\"ack\":true,"
              "\"udp\":null,\"nw\":2880,\"nh\":1800}\n");

    node::StreamHdr bare;
    bare.Codec = "jpeg";
    bare.NoCur = true;
    bare.CurPos = true;
    EXPECT_EQ(node::EncodeStreamHdr(bare),
              "{\"mons\":0,\"mon\":0,\"w\":0,\"h\":0,\"codec\":\"jpeg\",\"ack\":false,"
              "\"udp\":null,\"nocur\":true,\"curpos\":true}\n");
}

// Lines of any viewer, as the host reads them.
TEST(Frame, RequestRead) {
    // The comparison covers the whole request, so keys missing from a line must leave their fields
    // at the defaults. An empty string inside "udp" is kept as an entry.
    node::StreamReq all;
    all.W = 1920;
    all.Q = 90;
    all.FPS = 30;
    all.Mon = -1;
    all.CPU = 50;
    all.PW = "x";
    all.Codec = "h264";
    all.Ack = true;
    all.UDP = {"1.2.3.4:5", ""};
    all.Parts = true;
    all.NoCur = true;
    all.CurPos = true;
    node::StreamReq big;
    big.W = 5000000000;
    big.Mon = 3;
    const struct {
        const char* name;
        node::StreamReq req;
        const char* line;
    } cases[] = {
        {"empty", {}, "{}\n"},
        {"all", all,
         "{\"w\":1920,\"q\":90,\"fps\":30,\"mon\":-1,\"cpu\":50,\"pw\":\"x\",\"codec\":\"h264\","
         "\"ack\":true,\"udp\":[\"1.2.3.4:5\",\"\"],\"parts\":true,\"nocur\":true,\"curpos\":true}"
         "\n"},
        {"beyond 32 bits", big, "{\"w\":5000000000,\"mon\":3}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::DecodeStreamReq(c.line), c.req);
    }
}

TEST(Frame, HeaderRoundTrip) {
    node::StreamHdr shown;
    shown.Mons = 2;
    shown.W = 1280;
    shown.H = 800;
    shown.Codec = "auto";
    shown.Ack = true;
    shown.NW = 2880;
    shown.NH = 1800;
    node::StreamHdr joined;
    joined.Mons = 3;
    joined.Mon = -1;
    joined.W = 2000;
    joined.H = 600;
    joined.Codec = "jpeg";
    // Negative values and one beyond 32 bits must come back unchanged.
    joined.Rects = {{0, 0, 1000, 600}, {1000, -20, 1000, 500}, {-1, 0, 0, 5000000000}};
    joined.NoCur = true;
    joined.CurPos = true;
    // The default header is included so that fields left out on writing are shown to read back as
    // their defaults.
    for (const node::StreamHdr& h : {node::StreamHdr{}, shown, joined}) {
        const std::string line = node::EncodeStreamHdr(h);
        SCOPED_TRACE(line);
        const auto back = node::DecodeStreamHdr(line);
        ASSERT_TRUE(back) << back.error().Message();
        EXPECT_EQ(*back, h);
    }
}

TEST(Frame, DecodeHeaderOfKnownBytes) {
    node::StreamHdr screen;  // as the host writes it for a 1920x1080 screen
    screen.Mons = 1;
    screen.W = 1920;
    screen.H = 1080;
    screen.Codec = "jpeg";
    screen.Ack = true;
    screen.NW = 1920;
    screen.NH = 1080;
    screen.NoCur = true;
    node::StreamHdr rects;
    rects.Mons = 2;
    rects.Mon = -1;
    rects.W = 10;
    rects.H = 20;
    rects.Rects = {{1, 2, 3, 4}};
    const struct {
        const char* line;
        node::StreamHdr want;
    } cases[] = {
        {R"({"mons":1,"mon":0,"w":1920,"h":1080,"codec":"jpeg","ack":true,"udp":null,)"
         R"("nw":1920,"nh":1080,"nocur":true})"
         "\n",
         screen},
        // Keys in any order and letter case, unknown ones and "udp" of any kind.
        {R"(  {"RECTS":[[1,2,3,4]],"udp":["a"],"h":20,"W":10,"mon":-1,"mons":2,"x":{}} )", rects},
        {R"({"rects":null,"nw":null})", {}},
    };
    // In the last row null stands for an absent value, so the result equals a default header.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto h = node::DecodeStreamHdr(c.line);
        ASSERT_TRUE(h) << h.error().Message();
        EXPECT_EQ(*h, c.want);
    }

    // One field of the wrong type refuses the whole header here, where a request would keep the
    // rest. Each entry of "rects" must be an array of exactly four numbers, and text after the
    // object is refused as well.
    for (const char* bad :
         {"", "garbage", "[1]", R"({"w":"1920"})", R"({"w":1.5})", R"({"ack":1})", R"({"codec":7})",
          R"({"rects":{}})", R"({"rects":[[1,2,3]]})", R"({"rects":[[1,2,3,4,5]]})",
          R"({"rects":[[1,2,3,"4"]]})", R"({"rects":[1,2,3,4]})", R"({"w":1920} x)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(node::DecodeStreamHdr(bad));
    }
}

TEST(Frame, ReadPacketsBackAsPacked) {
    const base::Bytes jpeg = Seq(3000);
    const base::Bytes au = Seq(70);
    const std::vector<base::Bytes> packets = {
        node::PackJPEG(Alloc, jpeg, -1, 0),    node::PackIdle(Alloc),
        node::PackJPEG(Alloc, jpeg, 300, 200), node::PackH264(Alloc, au, true),
        node::PackCursor(Alloc, 32512),        node::PackCursorPos(Alloc, -5, 7),
        node::PackJPEG(Alloc, {}, -1, 0),
    };
    std::string wire = "{\"w\":1}\n";  // the header line comes first
    for (const auto& p : packets)
        wire.append(p.begin(), p.end());
    // One byte per read splits every length word; a large read holds them all.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        testing_support::TextConn conn(wire, chunk);
        // The same reader must take the line and then the packets: with a large chunk its first
        // read already holds packet bytes beyond the newline, which a second reader would miss.
        base::LineReader in(conn, node::StreamReqLines());
        ASSERT_TRUE(in.Next());
        for (const auto& p : packets) {
            // Starts with old content, so a ReadPacket that appended instead of replacing would
            // fail, most plainly on the idle packet, whose body is empty.
            base::Bytes body{9, 9};
            ASSERT_TRUE(node::ReadPacket(in, body));
            EXPECT_EQ(body, base::Bytes(p.begin() + 4, p.end()));
        }
        base::Bytes body;
        // After the last packet the end of the stream is reported as kEOF, which keeps it apart
        // from an idle packet's successful empty body.
        const auto end = node::ReadPacket(in, body);
        ASSERT_FALSE(end);
        EXPECT_TRUE(base::Is(end.error(), base::kEOF));
    }
}

TEST(Frame, ReadPacketRefusals) {
    // The strings holding zero bytes are given an explicit length, since a plain literal would end
    // at the first zero. "ab" stands in a literal of its own because a and b are hex digits and
    // would be read as part of the \x00 escape. In that case the length promises 5 bytes and only
    // 3 follow.
    const struct {
        const char* name;
        std::string wire;
        bool eof;  // the stream ended within the packet
    } cases[] = {
        {"length above the cap", std::string("\x02\x00\x00\x01", 4) + "xxxxxxxx", false},
        {"length word cut", std::string("\x00\x00", 2), true},
        {"body cut",
         std::string("\x00\x00\x00\x05\x00"
                     "ab",
                     7),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TextConn conn(c.wire);
        base::LineReader in(conn, node::StreamReqLines());
        base::Bytes body;
        const auto r = node::ReadPacket(in, body);
        ASSERT_FALSE(r);
        // A stream cut inside the length word or the body reports kEOF; a length over the cap must
        // give a different error, so callers can tell the two apart.
        EXPECT_EQ(base::Is(r.error(), base::kEOF), c.eof);
        // A refused length reads nothing of the body.
        if (!c.eof) {
            // Those four bytes are the length word 0x02000001; the eight after it stay unread.
            EXPECT_EQ(conn.Served(), 4u);
        }
    }
}

}  // namespace
