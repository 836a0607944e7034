// The screen service end to end: a private Xvfb screen captured by the real
// capture, the real display back-end, the secure handshake, and a test viewer
// on loopback, directly and through the test relay. The viewer's picture is
// compared with what XGetImage reads from the screen.
#include <gtest/gtest.h>

#include <thread>

#include "grab/capturer.h"
#include "host/x11display.h"
#include "node/echoring.h"
#include "node/hostenv.h"
#include "node/relay/client.h"
#include "node/relay/dial.h"
#include "node/relay/relayfixture.h"
#include "node/screen/screenfakes.h"
#include "node/screen/screenviewer.h"
#include "node/screen/server.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "support/xvfb.h"

namespace {
// Xlib defines Status as a macro; the name is taken before it is included.
using Outcome = base::Status;
}  // namespace

// Xlib last: its macros clash with names above.
#include "grab/xclient.h"

namespace {

using namespace std::chrono_literals;
using screentest::ScreenViewer;

constexpr node::Rect kScreen{0, 0, 1920, 1080};
// JPEG at quality 90 with 4:2:0 chroma: a saturated edge may differ by this
// much in one channel of one pixel; flat areas by a few units.
constexpr int kTolerance = 40;

// Something to look at: coloured blocks on a grey ground.
void DrawScene(grabtest::XClient& x) {
    x.Fill(kScreen, 0x808080, false);
    const std::uint32_t colours[] = {0xE03020, 0x20A040, 0x2050D0, 0xF0E010, 0x101010, 0xFFFFFF};
    for (int i = 0; i < 24; ++i) {
        const int left = (i % 6) * 320 + 16, top = (i / 6) * 270 + 16;
        x.Fill({left, top, left + 200 + (i % 3) * 32, top + 160}, colours[i % 6], false);
    }
    x.Fill({0, 0, 1, 1}, 0x808080);  // and wait until the server has drawn it all
}

// Reads packets until the viewer's picture of r matches the screen, or the
// time is up; the largest difference left.
int Converge(ScreenViewer& v, grabtest::XClient& x, node::Rect r,
             std::chrono::milliseconds limit = 10s) {
    const auto screen = x.Get(kScreen);
    const auto end = std::chrono::steady_clock::now() + limit;
    int diff = screentest::MaxDiff(v.Canvas(), screen, v.W(), r);
    while (diff > kTolerance && std::chrono::steady_clock::now() < end) {
        auto p = v.Next(end - std::chrono::steady_clock::now());
        if (!p) break;
        diff = screentest::MaxDiff(v.Canvas(), screen, v.W(), r);
    }
    return diff;
}

// A viewer that completed the handshake.
struct SecureViewer {
    std::unique_ptr<base::Conn> conn;
    std::unique_ptr<proto::SecureConn> secure;
    std::unique_ptr<ScreenViewer> v;
};

std::optional<SecureViewer> Connect(std::unique_ptr<base::Conn> conn, std::string_view id,
                                    std::string_view password, bool relayed) {
    SecureViewer s;
    s.conn = std::move(conn);
    auto sc = proto::ClientHandshakeVia(*s.conn, id, password, relayed, 10s);
    if (!sc) {
        ADD_FAILURE() << sc.error().Message();
        return std::nullopt;
    }
    s.secure = std::move(*sc);
    s.v = std::make_unique<ScreenViewer>(*s.secure);
    return s;
}

class ScreenXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        env = std::make_unique<testing_support::DisplayEnv>(xvfb.name());
        x = std::make_unique<grabtest::XClient>(xvfb.name());
        ASSERT_TRUE(x->ok());
        DrawScene(*x);
        host::X11Display::Options o;
        o.DisplayName = xvfb.name();
        auto d = host::X11Display::Open(o);
        ASSERT_TRUE(d) << d.error().Message();
        screen.Display = std::move(*d);
        screen.Open = grab::Open;
        screen.Times.Capture = 100ms;
        ASSERT_TRUE(hostEnv.EnsureIdentity());
    }
    void TearDown() override {
        screen.Stop();
        if (serving.joinable()) serving.join();
    }

    // Serves on a loopback port; returns its address.
    std::string Listen() {
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        const std::string addr = (*ln)->Addr();
        serving = std::thread(
            [this, l = std::move(*ln)]() mutable { serveResult = screen.Serve(std::move(l)); });
        return addr;
    }
    std::optional<SecureViewer> Dial(const std::string& addr) {
        auto c = base::Dial("tcp4", addr, 5s);
        if (!c) return std::nullopt;
        return Connect(std::move(*c), "", "", false);
    }

    testing_support::Xvfb xvfb;
    std::unique_ptr<testing_support::DisplayEnv> env;
    std::unique_ptr<grabtest::XClient> x;
    node::HostEnv hostEnv;
    node::Screen screen{hostEnv};
    std::thread serving;
    Outcome serveResult;
};

TEST_F(ScreenXvfb, DirectViewerSeesTheScreen) {
    relaytest::LogLines log;
    const std::string addr = Listen();
    auto s = Dial(addr);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request({.W = 1920, .Q = 90, .FPS = 30, .Ack = true, .NoCur = true}));
    auto hdr = v.Header();
    ASSERT_TRUE(hdr) << hdr.error().Message();
    EXPECT_EQ(base::DumpJson(*hdr),
              R"({"mons":1,"mon":0,"w":1920,"h":1080,"codec":"jpeg","ack":true,"udp":null,)"
              R"("nw":1920,"nh":1080,"nocur":true})");

    // A full picture first.
    auto first = v.NextOf(node::kPacketWhole);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_LE(screentest::MaxDiff(v.Canvas(), x->Get(kScreen), v.W(), kScreen), kTolerance);

    // Then what changes.
    const node::Rect changed{700, 300, 1000, 500};
    x->Fill(changed, 0x00C0C0);
    EXPECT_LE(Converge(v, *x, kScreen), kTolerance);
    x->Fill({50, 900, 1900, 1000}, 0x602080);
    EXPECT_LE(Converge(v, *x, kScreen), kTolerance);
    EXPECT_EQ(v.wholes, 1);

    // A screen that stands still gives heartbeats only.
    std::this_thread::sleep_for(300ms);
    const int pictures = v.pictures;
    for (int i = 0; i < 6; ++i) {
        auto p = v.Next(5s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->len, 0u) << "type " << int(p->type);
    }
    EXPECT_EQ(v.pictures, pictures);

    const std::string me = s->conn->LocalAddr();
    s->conn->Close();
    EXPECT_TRUE(log.Wait("Экран: " + me + " отключился"));
}

TEST_F(ScreenXvfb, PointerAndCursorShape) {
    const std::string addr = Listen();
    auto s = Dial(addr);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    x->Warp(300, 200);
    ASSERT_TRUE(v.Request({.Ack = true, .NoCur = true, .CurPos = true}));
    ASSERT_TRUE(v.Header());
    auto p = v.NextOf(node::kPacketCursorPos);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 300);
    EXPECT_EQ(p->y, 200);
    p = v.NextOf(node::kPacketCursor);
    ASSERT_TRUE(p);
    EXPECT_NE(p->cursor, 0);

    // The viewer's own move (noted by the command service) is not echoed; a
    // move of the host's own mouse is.
    screen.Env.RecentMoves.Note(0, 0.5, 0.5);
    x->Warp(960, 540);
    std::this_thread::sleep_for(150ms);
    x->Warp(1200, 700);
    auto q = v.NextOf(node::kPacketCursorPos);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->x, 1200);
    EXPECT_EQ(q->y, 700);
}

TEST_F(ScreenXvfb, BadViewersEndOnlyTheirOwnStream) {
    relaytest::LogLines log;
    const std::string addr = Listen();

    // A steady viewer.
    auto good = Dial(addr);
    ASSERT_TRUE(good);
    ASSERT_TRUE(good->v->Request({.W = 1920, .Q = 90, .Ack = true, .NoCur = true}));
    ASSERT_TRUE(good->v->Header());
    ASSERT_TRUE(good->v->NextOf(node::kPacketWhole));

    // A garbage request line is not refused: every default applies.
    auto garbage = Dial(addr);
    ASSERT_TRUE(garbage);
    ASSERT_TRUE(garbage->v->Request("\x01\x02 this is not JSON {"));
    auto hdr = garbage->v->Header();
    ASSERT_TRUE(hdr);
    EXPECT_EQ((*hdr)["w"], 1280);
    EXPECT_EQ((*hdr)["h"], 720);
    EXPECT_EQ((*hdr)["ack"], false);

    // An over-long request line ends that stream.
    auto huge = Dial(addr);
    ASSERT_TRUE(huge);
    ASSERT_TRUE(base::WriteText(*huge->secure, std::string(70000, 'x')));
    ASSERT_TRUE(log.Wait("(пожелания к потоку не прочитаны: строка длиннее 65536 байт)"));

    // A viewer that leaves in the middle of a picture: it reads the length
    // and a little of the first picture, then hangs up.
    auto leaver = Dial(addr);
    ASSERT_TRUE(leaver);
    ASSERT_TRUE(leaver->v->Request({.W = 1920, .Q = 90}));
    base::LineReader raw(*leaver->secure, 65535);
    ASSERT_TRUE(raw.Next());
    std::uint8_t some[100];
    ASSERT_TRUE(raw.Read(some));
    leaver->conn->Close();
    garbage->conn->Close();
    ASSERT_TRUE(log.Wait(" отключился (", 3));

    // The steady viewer still gets what changes.
    x->Fill({100, 100, 400, 300}, 0x30D030);
    EXPECT_LE(Converge(*good->v, *x, kScreen), kTolerance);
}

TEST_F(ScreenXvfb, StopClosesListenerAndStreams) {
    const std::string addr = Listen();
    auto s = Dial(addr);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->v->Request({.Ack = true}));
    ASSERT_TRUE(s->v->Header());
    ASSERT_TRUE(s->v->NextOf(node::kPacketWhole));
    screen.Stop();
    serving.join();
    EXPECT_TRUE(serveResult);  // a closed listener is not an error
    // The viewer sees the stream end.
    Outcome st;
    for (int i = 0; i < 1000 && st; ++i) {
        auto p = s->v->Next(5s);
        if (!p) st = base::Fail(p.error());
    }
    EXPECT_FALSE(st);
}

// Through the relay: host mode hands "screen" tunnels to the screen service.
class ScreenRelay : public relaytest::RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        ASSERT_TRUE(xvfb.ok());
        env = std::make_unique<testing_support::DisplayEnv>(xvfb.name());
        x = std::make_unique<grabtest::XClient>(xvfb.name());
        ASSERT_TRUE(x->ok());
        DrawScene(*x);
        host::X11Display::Options o;
        o.DisplayName = xvfb.name();
        auto d = host::X11Display::Open(o);
        ASSERT_TRUE(d);
        screen.Display = std::move(*d);
        screen.Open = grab::Open;
        screen.Times.Capture = 100ms;
    }
    void TearDown() override { screen.Stop(); }

    testing_support::Xvfb xvfb;
    std::unique_ptr<testing_support::DisplayEnv> env;
    std::unique_ptr<grabtest::XClient> x;
    node::Screen screen{hostEnv};
};

TEST_F(ScreenRelay, RelayedViewerSeesTheScreen) {
    Configure(relay->Addr());
    node::Relay relayClient(
        hostEnv,
        [this](const std::string& service, std::unique_ptr<node::TunnelConn> conn) {
            if (service == "screen") (void)screen.ServeConn(*conn, true);
        },
        relaytest::FastTimes());
    relayClient.Start();
    ASSERT_TRUE(log.Wait("зарегистрированы"));

    auto conn = node::RelayDial(hostEnv.RelayAddress(), MyID(), 0, "screen");
    ASSERT_TRUE(conn) << conn.error().Message();
    auto s = Connect(std::move(*conn), MyID(), relaytest::kPassword, true);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request({.W = 1920, .Q = 90, .Ack = true, .NoCur = true}));
    ASSERT_TRUE(v.Header());
    ASSERT_TRUE(v.NextOf(node::kPacketWhole));
    EXPECT_LE(screentest::MaxDiff(v.Canvas(), x->Get(kScreen), v.W(), kScreen), kTolerance);
    x->Fill({1500, 100, 1800, 400}, 0xC04000);
    EXPECT_LE(Converge(v, *x, kScreen), kTolerance);
    EXPECT_FALSE(log.With("смотрит монитор 1/1 (1920x1080 из 1920x1080").empty());
    s->conn->Close();
    relayClient.Stop();
}

}  // namespace
