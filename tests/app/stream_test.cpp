// The stream client against a fake host that runs the real handshake, and the
// receiver over fixed packet bytes for the H.264 cases.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "app/conn.h"
#include "app/picture.h"
#include "app/streamclient.h"
#include "base/linereader.h"
#include "base/log.h"
#include "fakehost.h"
#include "node/screen/frame.h"
#include "support/textconn.h"

namespace {

using namespace std::chrono_literals;

base::Bytes Alloc(std::size_t n) {
    return base::Bytes(n);
}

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
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
    }
};

void PlayScript(base::Conn& c, const Script& s, Seen& seen) {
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
    for (const auto& p : s.packets)
        if (!c.Write(p)) return;
    if (s.closeAfter) return;
    std::uint8_t b[64];
    for (;;) {
        auto n = in.Read(b);
        if (!n) return;
        std::lock_guard lock(seen.mu);
        seen.acks += *n;
        if (s.acksThenClose != 0 && seen.acks >= s.acksThenClose) return;
    }
}

struct Outcome {
    base::Status result;
    std::optional<app::StreamHeader> header;
    app::FrameView frame;
    std::string request;
    std::size_t acks = 0;
};

Outcome Stream(const Script& s) {
    Seen seen;
    Outcome r;
    {
        apptest::FakeHost host;
        host.Listen(node::HostService::Cmd, [](base::Conn& c) {
            std::uint8_t b[1];
            while (c.Read(b)) {
            }
        });
        host.Listen(node::HostService::Screen, [&](base::Conn& c) { PlayScript(c, s, seen); });
        app::DialOptions o;
        o.Ports = host.Ports();
        auto d = app::DialEntry(apptest::LoopbackEntry(), "", o);
        EXPECT_TRUE(d.C) << (d.Err ? d.Err->Message() : "");
        if (!d.C) return r;
        app::Screen screen;
        node::Link link;
        r.result = d.C->Stream(link, screen, [&](const app::StreamHeader& h) { r.header = h; },
                               {1920, 90, 25, 70, 1});
        r.frame = screen.Frame();
        d.C->Close();
        seen.WaitDone();
    }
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
    EXPECT_EQ(*r.header, (app::StreamHeader{2, 1, 64, 32, "jpeg", 2560, 1280, false, true}));
    EXPECT_EQ(r.acks, 3u);
    ASSERT_EQ(r.frame.W, 64);
    EXPECT_EQ(r.frame.Stamp, 3u);  // sized, then two pictures
    auto px = [&](int x, int y) {
        const std::uint8_t* p = r.frame.Pix.data.get() + y * r.frame.Stride + 4 * x;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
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
        base::Bytes big(33554432, 0x55);
        big[0] = node::kPacketWhole;
        s.packets = {Raw(big), node::PackJPEG(Alloc, SolidJPEG(8, 8, 0, 255, 0), -1, 0)};
        s.closeAfter = !ack;
        s.acksThenClose = 2;
        const Outcome r = Stream(s);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.acks, ack ? 2u : 0u);
        EXPECT_EQ(r.frame.Stamp, 2u);
    }
}

TEST(StreamClient, HeadersThatEndTheStream) {
    struct Case {
        std::string header;
        std::string error;  // its start
    };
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
        s.packets = {node::PackJPEG(Alloc, SolidJPEG(8, 8, 0, 255, 0), -1, 0)};
        const Outcome r = Stream(s);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().Message().rfind(c.error, 0), 0u) << r.result.error().Message();
        EXPECT_FALSE(r.header);
        EXPECT_EQ(r.frame.Stamp, 0u);
    }
}

TEST(StreamClient, StopStreamEndsABlockedRead) {
    apptest::FakeHost host;
    host.Listen(node::HostService::Cmd, [](base::Conn& c) {
        std::uint8_t b[1];
        while (c.Read(b)) {
        }
    });
    Seen seen;
    Script s{"{\"w\":4,\"h\":4}\n", {}, false};
    host.Listen(node::HostService::Screen, [&](base::Conn& c) { PlayScript(c, s, seen); });
    app::DialOptions o;
    o.Ports = host.Ports();
    auto d = app::DialEntry(apptest::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    app::Screen screen;
    node::Link link;
    std::atomic<bool> gotHeader = false;
    base::Status result;
    std::thread t([&] {
        result = d.C->Stream(link, screen, [&](const app::StreamHeader&) { gotHeader = true; },
                             {100, 80, 25, 70, 0});
    });
    while (!gotHeader)
        std::this_thread::sleep_for(1ms);
    d.C->StopStream();
    t.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(base::Is(result.error(), base::kClosed)) << result.error().Message();
    d.C->StopStream();  // nothing open any more
    d.C->Close();
}

// The receiver alone, for H.264: packets from fixed bytes, acknowledgements
// counted.
class AckCounter final : public base::Conn {
  public:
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

const base::Bytes kSPS = {0x67, 0x42, 0x00, 0x1f};
const base::Bytes kPPS = {0x68, 0xce, 0x3c, 0x80};
const base::Bytes kIDR = {0x65, 0x88, 0x84, 0x21};
const base::Bytes kSlice = {0x41, 0x9a, 0x02};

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

std::string Join(const std::vector<base::Bytes>& packets) {
    std::string s;
    for (const auto& p : packets)
        s.append(p.begin(), p.end());
    return s;
}

class FakeSink final : public app::VideoSink {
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
    app::Screen screen;
    screen.Attach(nullptr, sink);
    screen.resize(8, 8);
    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    const auto s =
        app::receiveStream(reader, ack, screen, {1, 0, 8, 8, "h264", 8, 8, false, true}, {});
    base::SetLogSink(std::move(old));
    EXPECT_FALSE(s);
    EXPECT_EQ(ack.acks, 3u);
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"frame sps=4 pps=4 avcc=8 key", "stop",
                                                     "frame sps=0 pps=0 avcc=7"}));
    int video = 0, jpeg = 0;
    for (const auto& l : log) {
        video += l.find("сервер перешёл на видеопоток") != std::string::npos;
        jpeg += l.find("сервер вернулся на JPEG") != std::string::npos;
    }
    EXPECT_EQ(video, 2);
    EXPECT_EQ(jpeg, 1);
}

// Decodes every unit to a 16x8 grey picture, or fails on a marked one.
class FakeDecoder final : public app::H264Decoder {
  public:
    explicit FakeDecoder(std::vector<std::string>& calls) : calls_(calls) {
        frame_.W = 16;
        frame_.H = 8;
        frame_.Pix.assign(vcodec::NV12Size(16, 8), 128);
    }
    base::Result<const vcodec::NV12Frame*> Decode(std::span<const std::uint8_t> au) override {
        calls_.push_back("decode " + std::to_string(au.size()));
        if (au.size() > 4 && au[4] == 0x09) return base::Fail("битый кадр");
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
    app::Screen screen;
    screen.resize(8, 8);
    std::vector<std::string> calls;
    const app::MakeH264Decoder make = [&](int w, int h) {
        calls.push_back("new " + std::to_string(w) + "x" + std::to_string(h));
        return std::make_unique<FakeDecoder>(calls);
    };
    const auto s =
        app::receiveStream(reader, ack, screen, {1, 0, 8, 8, "h264", 8, 8, false, false}, make);
    EXPECT_FALSE(s);
    EXPECT_EQ(ack.acks, 0u);  // the header did not ask
    EXPECT_EQ(calls, (std::vector<std::string>{"new 8x8", "decode 24", "decode 7", "new 8x8",
                                               "decode 24"}));
    EXPECT_EQ(screen.Frame().W, 16);  // the decoded size wins
}

TEST(StreamReceiver, DecodingErrorEndsTheStream) {
    const base::Bytes bad = node::PackH264(Alloc, AnnexB({{0x09, 0x10}, kIDR}), true);
    testing_support::TextConn in(Join({bad, Jpeg()}), 1000);
    base::LineReader reader(in, 1024);
    AckCounter ack;
    app::Screen screen;
    std::vector<std::string> calls;
    const auto s =
        app::receiveStream(reader, ack, screen, {1, 0, 8, 8, "h264", 8, 8, false, true},
                           [&](int, int) { return std::make_unique<FakeDecoder>(calls); });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "разбор видеопотока: битый кадр");
    EXPECT_EQ(ack.acks, 1u);
}

}  // namespace
