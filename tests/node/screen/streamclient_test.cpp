// The stream client against a scripted host on a loopback connection, and the
// receiver over fixed packet bytes for the H.264 cases; the viewer's picture
// room draws what it receives.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/linereader.h"
#include "base/log.h"
#include "node/screen/frame.h"
#include "node/screen/streamclient.h"
#include "support/tcppair.h"
#include "support/textconn.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace {

using namespace std::chrono_literals;

base::Bytes Alloc(std::size_t n) {
    return base::Bytes(n);
}

// The output pointer starts null, so the library allocates the buffer and tjFree must release it
// after the copy. Compression is lossy even at quality 95, which is why the pixel checks allow a
// difference of 3.
std::vector<std::uint8_t> SolidJPEG(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 95, 0), 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Most significant byte first: 33554433 is 0x02000001 and goes out as 2, 0, 0, 1.
base::Bytes Len(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// A length and a body of raw bytes.
base::Bytes Raw(const base::Bytes& body) {
    base::Bytes out = Len(static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// What the fake screen service does after the handshake.
struct Script {
    std::string header;                // the header line, line feed included
    std::vector<base::Bytes> packets;  // written in order after it
    bool closeAfter = false;           // else reads acknowledgements until the viewer goes
    std::size_t acksThenClose = 0;     // or until this many arrived, when not 0
};

// Written by the host thread and watched by the test thread, so access is under mu while both run;
// after the join the fields are read without it.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::string request;
    std::size_t acks = 0;
    bool done = false;

    void Done() {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    // The host's side has finished on its own (the fixture's end would cut it).
    void WaitDone() {
        // The predicate covers a host that finished before the wait began. The wait is bounded and
        // reports nothing when it runs out.
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
    }
};

void PlayScript(base::Conn& c, const Script& s, Seen& seen) {
    // Signals on every way out of the function, the early returns included, so WaitDone does not
    // sit out its full time when the script is cut short.
    struct Finish {
        Seen& seen;
        ~Finish() { seen.Done(); }
    } finish{seen};
    base::LineReader in(c, 64 * 1024);
    auto req = in.ReadLine();
    if (!req) return;
    {
        std::lock_guard lock(seen.mu);
        seen.request = *req;
    }
    (void)base::WriteText(c, s.header);
    // A viewer may leave before the script is over, as it does after a header it refuses, so a
    // failed write just ends the host's part.
    for (const auto& p : s.packets)
        if (!c.Write(p)) return;
    if (s.closeAfter) return;
    std::uint8_t b[64];
    for (;;) {
        auto n = in.Read(b);
        if (!n) return;
        std::lock_guard lock(seen.mu);
        // Acknowledgements are counted as bytes, and one read may bring several of them. That is
        // why the limit below is compared with at least, not with equality.
        seen.acks += *n;
        if (s.acksThenClose != 0 && seen.acks >= s.acksThenClose) return;
    }
}

struct Outcome {
    base::Status result;
    std::optional<node::StreamHdr> header;
    view::FrameView frame;
    std::string request;
    std::size_t acks = 0;
};

// One stream from the script's host to a viewer drawing into a Screen of its
// own, with the options the remote session asks for.
Outcome Stream(const Script& s) {
    // Must outlive the host thread, which holds it by reference; the thread is joined before this
    // function returns.
    Seen seen;
    Outcome r;
    auto pair = testing_support::ConnectLoopback();
    EXPECT_TRUE(pair.client && pair.server);
    if (!pair.client || !pair.server) return r;
    std::thread host([&] {
        PlayScript(*pair.server, s, seen);
        pair.server->Close();
    });
    view::Screen screen;
    view::StreamPainter pictures(screen, {});
    // Blocks until the stream ends. The numbers are, in order, the w, q, fps, cpu and mon of the
    // request line that the first test checks.
    r.result = node::RunStream(*pair.client, {1920, 90, 25, 70, 1}, pictures,
                               [&](const node::StreamHdr& h) { r.header = h; });
    r.frame = screen.Frame();
    // The order matters. Closing the viewer's end releases a host that is still reading
    // acknowledgements; without that, the join could wait for a read that nothing ends. The
    // request and the count are taken only after the join, when the host can no longer change
    // them.
    pair.client->Close();
    seen.WaitDone();
    host.join();
    r.request = seen.request;
    r.acks = seen.acks;
    return r;
}

TEST(StreamClient, PicturesAcknowledgedAndDrawn) {
    const auto red = SolidJPEG(64, 32, 255, 0, 0);
    const auto blue = SolidJPEG(16, 16, 0, 0, 255);
    Script s;
    s.header =
        R"({"mons":2,"mon":1,"w":64,"h":32,"codec":"jpeg","ack":true,"udp":null,"nw":2560,"nh":1280,"rects":[[0,0,1,1]]})"
        "\n";
    // The last entry is a bare length with no body, one above the size the next test accepts, so
    // the refusal has to come from the length alone. As it ends the stream, everything before it
    // has been handled by the time Stream returns.
    s.packets = {
        Len(0),                                              // heartbeat
        node::PackJPEG(Alloc, red, -1, 0),                   // acked, drawn
        node::PackJPEG(Alloc, blue, 16, 8),                  // acked, drawn at (16, 8)
        node::PackJPEG(Alloc, base::Bytes{1, 2, 3}, -1, 0),  // acked, not a JPEG
        node::PackJPEG(Alloc, {}, -1, 0),                    // empty: not acked
        node::PackCursor(Alloc, 3),                          // not acked
        node::PackCursorPos(Alloc, 5, 5),                    // not acked
        Raw({9, 9, 9}),                                      // unknown type: skipped
        Len(33554433),                                       // ends the stream
    };
    const Outcome r = Stream(s);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().Message(), "кадр невозможного размера: 33554433");
    EXPECT_EQ(
        r.request,
        R"({"w":1920,"q":90,"fps":25,"cpu":70,"mon":1,"codec":"auto","nocur":false,"ack":true,"parts":true})");
    ASSERT_TRUE(r.header);
    node::StreamHdr want;  // "rects" is not the viewer's to read
    want.Mons = 2;
    want.Mon = 1;
    want.W = 64;
    want.H = 32;
    want.Codec = "jpeg";
    want.NW = 2560;
    want.NH = 1280;
    // The header line has no such field, so its absence must read as false.
    want.NoCur = false;
    want.Ack = true;
    EXPECT_EQ(*r.header, want);
    // The two pictures and the broken one: an acknowledgement says a picture packet arrived, not
    // that it could be drawn.
    EXPECT_EQ(r.acks, 3u);
    ASSERT_EQ(r.frame.W, 64);
    EXPECT_EQ(r.frame.Stamp, 3u);  // sized, then two pictures
    // Pixels are stored blue, green, red and a fourth byte; the result is turned round to red,
    // green, blue. Rows are found by Stride, not by the width.
    auto px = [&](int x, int y) {
        const std::uint8_t* p = r.frame.Pix.data.get() + y * r.frame.Stride + 4 * x;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // The blue picture covers x 16 to 31 and y 8 to 23, so (20, 10) is inside it, while (0, 0) and
    // (40, 30) must keep the red below.
    EXPECT_NEAR(px(0, 0)[0], 255, 3);
    EXPECT_NEAR(px(20, 10)[2], 255, 3);
    EXPECT_NEAR(px(20, 10)[0], 0, 3);
    EXPECT_NEAR(px(40, 30)[0], 255, 3);
}

TEST(StreamClient, LargestPacketAcceptedAndNoAcksWhenNotAsked) {
    for (bool ack : {true, false}) {
        SCOPED_TRACE(ack);
        Script s;
        s.header = std::string(R"({"w":8,"h":8,"ack":)") + (ack ? "true" : "false") + "}\n";
        // Exactly the largest length allowed, type byte included. The filler is not a JPEG, so the
        // packet is acknowledged but draws nothing.
        base::Bytes big(33554432, 0x55);
        big[0] = node::kPacketWhole;
        s.packets = {Raw(big), node::PackJPEG(Alloc, SolidJPEG(8, 8, 0, 255, 0), -1, 0)};
        s.closeAfter = !ack;
        // Takes effect only when closeAfter is false: the host then stays until both packets have
        // been acknowledged.
        s.acksThenClose = 2;
        const Outcome r = Stream(s);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.acks, ack ? 2u : 0u);
        // One step for sizing the screen and one for the small picture that follows the large
        // packet, which also shows that the stream went on after it.
        EXPECT_EQ(r.frame.Stamp, 2u);
    }
}

TEST(StreamClient, HeadersThatEndTheStream) {
    struct Case {
        std::string header;
        std::string error;  // its start
    };
    // A missing height is treated like a zero one. 40000 breaks the limit on a side, while
    // 8193x8192 has permitted sides and is 8192 pixels over the limit on area. The last line is
    // refused for its length, whatever it says.
    const std::vector<Case> cases = {
        {R"({"w":0,"h":1080,"ack":true})"
         "\n",
         "сервер не сообщил размер кадра"},
        {R"({"w":1920})"
         "\n",
         "сервер не сообщил размер кадра"},
        {R"({"w":40000,"h":100})"
         "\n",
         "сервер прислал кадр невозможного размера 40000x100"},
        {R"({"w":8193,"h":8192})"
         "\n",
         "сервер прислал кадр невозможного размера 8193x8192"},
        {"[1,2]\n", "непонятный ответ сервера: "},
        {R"({"w":"wide","h":1})"
         "\n",
         "непонятный ответ сервера: "},
        {"{\"w\":1,\"h\":1,\"codec\":\"" + std::string(70000, 'x') + "\"}\n", "строка длиннее"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 60));
        Script s;
        s.header = c.header;
        // A good picture follows every header, so a stamp of 0 shows that nothing after a refused
        // header is drawn.
        s.packets = {node::PackJPEG(Alloc, SolidJPEG(8, 8, 0, 255, 0), -1, 0)};
        const Outcome r = Stream(s);
        ASSERT_FALSE(r.result);
        // Finding the text at position 0 is a starts-with test; details after the fixed part are
        // left open.
        EXPECT_EQ(r.result.error().Message().rfind(c.error, 0), 0u) << r.result.error().Message();
        EXPECT_FALSE(r.header);
        EXPECT_EQ(r.frame.Stamp, 0u);
    }
}

TEST(StreamClient, PictureSizeCaps) {
    // The side limit and the area limit act separately: 32767x2048 is 2048 pixels under 64 Mpx and
    // passes, while 32768x1 is tiny and fails on its side.
    EXPECT_TRUE(node::PictureSizeOK(32767, 2048));
    EXPECT_TRUE(node::PictureSizeOK(8192, 8192));  // exactly 64 Mpx
    EXPECT_FALSE(node::PictureSizeOK(8192, 8193));
    EXPECT_FALSE(node::PictureSizeOK(32768, 1));
    EXPECT_FALSE(node::PictureSizeOK(1, 32768));
    EXPECT_FALSE(node::PictureSizeOK(0, 10));
    EXPECT_FALSE(node::PictureSizeOK(10, -1));
}

// The receiver alone, for H.264: packets from fixed bytes, acknowledgements
// counted.
class AckCounter final : public base::Conn {
  public:
    // Packets come through the line reader over another connection; this one is there for the
    // receiver's writes.
    base::Result<std::size_t> Read(std::span<std::uint8_t>) override {
        return base::Fail(base::Error("конец").WithTag(base::kEOF));
    }
    base::Status Write(std::span<const std::uint8_t> b) override {
        acks += b.size();
        return {};
    }
    void Close() override {}
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return "x"; }
    std::string LocalAddr() const override { return "x"; }
    std::size_t acks = 0;
};

// The low five bits of the first byte give the H.264 unit type: 7 for the parameter set here, then
// 8, 5 for the key picture and 1 for the ordinary slice. The other bytes need not decode, since
// the sink and the decoder are fakes.
const base::Bytes kSPS = {0x67, 0x42, 0x00, 0x1f};
const base::Bytes kPPS = {0x68, 0xce, 0x3c, 0x80};
const base::Bytes kIDR = {0x65, 0x88, 0x84, 0x21};
const base::Bytes kSlice = {0x41, 0x9a, 0x02};

// Each unit gets a four-byte start code, so Key carries 3 * (4 + 4) = 24 bytes and Delta 4 + 3 =
// 7. These are the sizes the fake decoder records.
base::Bytes AnnexB(std::initializer_list<base::Bytes> units) {
    base::Bytes out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

base::Bytes Key() {
    return node::PackH264(Alloc, AnnexB({kSPS, kPPS, kIDR}), true);
}
base::Bytes Delta() {
    return node::PackH264(Alloc, AnnexB({kSlice}), false);
}
base::Bytes Jpeg() {
    return node::PackJPEG(Alloc, SolidJPEG(8, 8, 1, 2, 3), -1, 0);
}

// Copies by iterators, so the zero bytes inside the packets survive in the string.
std::string Join(const std::vector<base::Bytes>& packets) {
    std::string s;
    for (const auto& p : packets)
        s.append(p.begin(), p.end());
    return s;
}

// An H.264 stream's header of 8x8 pictures, asking for acknowledgements or
// not.
node::StreamHdr H264Hdr(bool ack) {
    node::StreamHdr h;
    h.Mons = 1;
    h.W = h.H = h.NW = h.NH = 8;
    h.Codec = "h264";
    h.Ack = ack;
    return h;
}

// Receives as the stream client does after the header h, drawing into screen.
base::Status Receive(base::LineReader& in, base::Conn& ack, view::Screen& screen,
                     const node::StreamHdr& h, view::MakeH264Decoder make) {
    view::StreamPainter pictures(screen, std::move(make));
    // ReceiveStream is told only whether to acknowledge, so the painter must learn the size and
    // codec here, before the first packet.
    pictures.Start(h);
    return node::ReceiveStream(in, ack, h.Ack, pictures);
}

class FakeSink final : public view::VideoSink {
  public:
    void Frame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
               std::span<const std::uint8_t> avcc, bool key) override {
        calls.push_back("frame sps=" + std::to_string(sps.size()) +
                        " pps=" + std::to_string(pps.size()) +
                        " avcc=" + std::to_string(avcc.size()) + (key ? " key" : ""));
    }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

TEST(StreamReceiver, VideoSinkGetsAccessUnits) {
    testing_support::TextConn in(Join({Key(), Jpeg(), Delta()}), 1000);
    base::LineReader reader(in, 1024);
    AckCounter ack;
    auto sink = std::make_shared<FakeSink>();
    view::Screen screen;
    // With a sink attached the video goes there undecoded, which is why Receive gets an empty
    // decoder maker below.
    screen.Attach(nullptr, sink);
    screen.resize(8, 8);
    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    const auto s = Receive(reader, ack, screen, H264Hdr(true), {});
    // The sink lambda refers to the local log, so the former one is put back before that vector
    // goes out of scope.
    base::SetLogSink(std::move(old));
    // Expected: the input simply runs out after the last packet, and the end of the connection is
    // returned as an error.
    EXPECT_FALSE(s);
    EXPECT_EQ(ack.acks, 3u);
    // The parameter sets are passed on their own and left out of the unit data, where a four-byte
    // length replaces each start code: 4 + 4 = 8 for the key picture, 4 + 3 = 7 for the slice. The
    // JPEG between them stops the sink, and the later slice is passed on without waiting for a key
    // picture.
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"frame sps=4 pps=4 avcc=8 key", "stop",
                                                     "frame sps=0 pps=0 avcc=7"}));
    int video = 0, jpeg = 0;
    for (const auto& l : log) {
        video += l.find("сервер перешёл на видеопоток") != std::string::npos;
        jpeg += l.find("сервер вернулся на JPEG") != std::string::npos;
    }
    // Once for the first packet and once after the JPEG; the switch is logged, not each picture.
    EXPECT_EQ(video, 2);
    EXPECT_EQ(jpeg, 1);
}

// Decodes every unit to a 16x8 grey picture, or fails on a marked one.
class FakeDecoder final : public view::H264Decoder {
  public:
    // The picture is 16x8 on purpose, unlike the 8x8 of the header, so a test can tell which size
    // was used. Every byte is 128, brightness and colour alike, which makes it grey.
    explicit FakeDecoder(std::vector<std::string>& calls) : calls_(calls) {
        frame_.W = 16;
        frame_.H = 8;
        frame_.Pix.assign(vcodec::NV12Size(16, 8), 128);
    }
    base::Result<const vcodec::NV12Frame*> Decode(std::span<const std::uint8_t> au) override {
        calls_.push_back("decode " + std::to_string(au.size()));
        // Index 4 is the first byte after the start code, so only a unit that opens with 0x09 is
        // refused.
        if (au.size() > 4 && au[4] == 0x09) return base::Fail("битый кадр");
        // Points into the decoder's own frame, so it is valid only while the decoder lives.
        return &frame_;
    }

  private:
    std::vector<std::string>& calls_;
    vcodec::NV12Frame frame_;
};

TEST(StreamReceiver, DecoderWaitsForKeyFramesAfterEachSwitch) {
    testing_support::TextConn in(Join({Delta(), Key(), Delta(), Jpeg(), Delta(), Key()}), 1000);
    base::LineReader reader(in, 1024);
    AckCounter ack;
    view::Screen screen;
    screen.resize(8, 8);
    std::vector<std::string> calls;
    const view::MakeH264Decoder make = [&](int w, int h) {
        calls.push_back("new " + std::to_string(w) + "x" + std::to_string(h));
        return std::make_unique<FakeDecoder>(calls);
    };
    const auto s = Receive(reader, ack, screen, H264Hdr(false), make);
    EXPECT_FALSE(s);
    EXPECT_EQ(ack.acks, 0u);  // the header did not ask
    // The first Delta has no key picture before it and is dropped without making a decoder. Key
    // makes one and is decoded, as is the Delta after it. The JPEG ends that decoder, so the next
    // Delta is dropped too, and the last Key starts a new one.
    EXPECT_EQ(calls, (std::vector<std::string>{"new 8x8", "decode 24", "decode 7", "new 8x8",
                                               "decode 24"}));
    EXPECT_EQ(screen.Frame().W, 16);  // the decoded size wins
}

TEST(StreamReceiver, DecodingErrorEndsTheStream) {
    // The marked unit comes first, where the fake decoder looks, and the packet is flagged as key
    // so that it is decoded and not skipped while waiting for one.
    const base::Bytes bad = node::PackH264(Alloc, AnnexB({{0x09, 0x10}, kIDR}), true);
    testing_support::TextConn in(Join({bad, Jpeg()}), 1000);
    base::LineReader reader(in, 1024);
    AckCounter ack;
    view::Screen screen;
    std::vector<std::string> calls;
    const auto s = Receive(reader, ack, screen, H264Hdr(true),
                           [&](int, int) { return std::make_unique<FakeDecoder>(calls); });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "разбор видеопотока: битый кадр");
    // The packet that fails is still acknowledged, but the JPEG behind it is never reached.
    EXPECT_EQ(ack.acks, 1u);
}

}  // namespace
