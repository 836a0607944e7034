// The screen service end to end: a private Xvfb screen captured by the real
// capture, the real display back-end, the secure handshake, and a test viewer
// on loopback, directly and through the test relay. The viewer's picture is
// compared with what XGetImage reads from the screen.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/runner.h"
#include "grab/capturer.h"
#include "host/x11display.h"
#include "node/dial/link.h"
#include "node/echoring.h"
#include "node/hostenv.h"
#include "node/relay/client.h"
#include "node/relay/relayfixture.h"
#include "node/screen/noticepicture.h"
#include "node/screen/screenfakes.h"
#include "node/screen/server.h"
#include "node/screen/sharedcapture.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "support/linkroute.h"
#include "support/screenviewer.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xvfb.h"
#include "vcodec/encoder.h"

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
             std::chrono::milliseconds limit = 20s) {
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

// H.264 is lossy everywhere, not only at edges: its pictures are judged by
// their PSNR against the screen.
constexpr double kMinPSNR = 30;

// Reads packets until the viewer's picture of r is within kMinPSNR of the
// screen, or the time is up; the PSNR reached.
double ConvergePSNR(ScreenViewer& v, grabtest::XClient& x, node::Rect r,
                    std::chrono::milliseconds limit = 20s) {
    const auto screen = x.Get(kScreen);
    const auto end = std::chrono::steady_clock::now() + limit;
    double psnr = screentest::PSNR(v.Canvas(), screen, v.W(), r);
    while (psnr < kMinPSNR && std::chrono::steady_clock::now() < end) {
        auto p = v.Next(end - std::chrono::steady_clock::now());
        if (!p) break;
        psnr = screentest::PSNR(v.Canvas(), screen, v.W(), r);
    }
    return psnr;
}

// The scene again with its colours moved on by `step`: every block changes.
void DrawSceneStep(grabtest::XClient& x, int step) {
    x.Fill(kScreen, 0x808080, false);
    const std::uint32_t colours[] = {0xE03020, 0x20A040, 0x2050D0, 0xF0E010, 0x101010, 0xFFFFFF};
    for (int i = 0; i < 24; ++i) {
        const int left = (i % 6) * 320 + 16, top = (i / 6) * 270 + 16;
        x.Fill({left, top, left + 200 + (i % 3) * 32, top + 160}, colours[(i + step) % 6], false);
    }
    // Thin lines over everything make every JPEG block costly, as text or
    // photographs would.
    for (int k = 0; k < 480; ++k) {
        const int left = k * 4 + step % 4;
        x.Fill({left, 0, left + 1, 1080}, 0x000000, false);
    }
    x.Fill({0, 0, 1, 1}, 0x808080);
}

// Draws on its own X connection until stopped: the whole scene changing
// every 50 ms (wide motion), or one 64×64 block blinking every 100 ms
// (a screen that has calmed down).
class Animation {
  public:
    Animation(const std::string& display, bool wide) {
        thread_ = std::thread([this, display, wide] {
            grabtest::XClient x(display);
            for (int i = 1; !stop_; ++i) {
                if (wide) {
                    DrawSceneStep(x, i);
                } else {
                    x.Fill({1800, 1000, 1864, 1064}, i % 2 ? 0x00FF00 : 0x0000FF);
                }
                std::this_thread::sleep_for(wide ? 50ms : 100ms);
            }
            if (wide) DrawScene(x);  // ends on the scene itself
        });
    }
    ~Animation() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A viewer whose link to the screen service is open.
struct SecureViewer {
    // Stopping, the link closes its streams: it goes last.
    std::unique_ptr<node::Link> link;
    std::unique_ptr<node::LinkConn> conn;
    std::unique_ptr<ScreenViewer> v;
};

std::optional<SecureViewer> Connect(const node::LinkRoute& route, std::string_view password) {
    // The password key's derivation takes seconds on a busy machine under
    // the sanitizers: the limit leaves room for it.
    node::LinkTimes times;
    times.Dial = 5s;
    times.Handshake = 60s;
    SecureViewer s;
    s.link = std::make_unique<node::Link>(times);
    auto conn = s.link->Open(route, node::HostService::Screen, password);
    if (!conn) {
        ADD_FAILURE() << conn.error().Message();
        return std::nullopt;
    }
    s.conn = std::move(*conn);
    s.v = std::make_unique<ScreenViewer>(*s.conn);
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
        serving = std::thread([this, l = std::move(*ln)]() mutable {
            serveResult = screen.Shell().Serve(std::move(l));
        });
        return addr;
    }
    std::optional<SecureViewer> Dial(const std::string& addr) {
        return Connect(testing_support::RouteTo(addr), "");
    }

    testing_support::Xvfb xvfb;
    std::unique_ptr<testing_support::DisplayEnv> env;
    std::unique_ptr<grabtest::XClient> x;
    node::HostEnv hostEnv;
    node::ScreenService screen{hostEnv};
    std::thread serving;
    base::Status serveResult;
};

TEST_F(ScreenXvfb, DirectViewerSeesTheScreen) {
    relaytest::LogLines log;
    const std::string addr = Listen();
    auto s = Dial(addr);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request(R"({"w":1920,"q":90,"fps":30,"ack":true,"nocur":true})"));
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

TEST_F(ScreenXvfb, H264ViewerSeesTheScreen) {
    relaytest::LogLines log;
    screen.OpenEncoder = vcodec::NewEncoder;
    auto s = Dial(Listen());
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request(R"({"w":1920,"q":90,"fps":30,"codec":"h264","ack":true,"nocur":true})"));
    auto hdr = v.Header();
    ASSERT_TRUE(hdr) << hdr.error().Message();
    EXPECT_EQ((*hdr)["codec"], "h264");

    // The first unit is a key frame a viewer can start from.
    auto first = v.NextOf(node::kPacketH264);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_TRUE(first->key);
    EXPECT_EQ(v.h264, 1);  // the first picture packet
    EXPECT_EQ(v.wholes, 0);
    EXPECT_GE(ConvergePSNR(v, *x, kScreen), kMinPSNR);

    x->Fill({700, 300, 1000, 500}, 0x00C0C0);
    EXPECT_GE(ConvergePSNR(v, *x, kScreen), kMinPSNR);
    EXPECT_EQ(v.wholes, 0);
    EXPECT_FALSE(log.With("Экран: кодек H.264, поток ").empty());
    EXPECT_FALSE(log.With("кадр в BGRA").empty());
}

TEST_F(ScreenXvfb, WithoutAnEncoderEveryCodecGetsJPEG) {
    relaytest::LogLines log;
    screen.OpenEncoder =
        [](const node::EncoderConfig&) -> base::Result<std::unique_ptr<node::Encoder>> {
        return base::Fail("libx264 не найден");
    };
    const std::string addr = Listen();
    for (const char* codec : {"h264", "auto"}) {
        SCOPED_TRACE(codec);
        auto s = Dial(addr);
        ASSERT_TRUE(s);
        ScreenViewer& v = *s->v;
        ASSERT_TRUE(v.Request(
            base::Format(R"({"w":1920,"q":90,"codec":"%s","ack":true,"nocur":true})", codec)));
        auto hdr = v.Header();
        ASSERT_TRUE(hdr);
        EXPECT_EQ((*hdr)["codec"], "jpeg");
        ASSERT_TRUE(v.NextOf(node::kPacketWhole));
        EXPECT_LE(screentest::MaxDiff(v.Canvas(), x->Get(kScreen), v.W(), kScreen), kTolerance);
    }
    EXPECT_EQ(log.With("Экран: H.264 недоступен (libx264 не найден), передаём JPEG").size(), 2u);
}

TEST_F(ScreenXvfb, PointerAndCursorShape) {
    const std::string addr = Listen();
    auto s = Dial(addr);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    x->Warp(300, 200);
    ASSERT_TRUE(v.Request(R"({"ack":true,"nocur":true,"curpos":true})"));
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
    ASSERT_TRUE(good->v->Request(R"({"w":1920,"q":90,"ack":true,"nocur":true})"));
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
    ASSERT_TRUE(base::WriteText(*huge->conn, std::string(70000, 'x')));
    ASSERT_TRUE(log.Wait("(пожелания к потоку не прочитаны: строка длиннее 65536 байт)"));

    // A viewer that leaves in the middle of a picture: it reads the length
    // and a little of the first picture, then hangs up.
    auto leaver = Dial(addr);
    ASSERT_TRUE(leaver);
    ASSERT_TRUE(leaver->v->Request(R"({"w":1920,"q":90})"));
    base::LineReader raw(*leaver->conn, 65535);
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

// A host whose X display turns it away (the display admits only clients with
// its cookie): the viewer gets the header and then the notice, and once the
// person at the host admits it with xhost, the screen on the same stream.
class ScreenRefused : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::WriteCookieFile(dir / "server", "cookie-of-16-byt"));
        ASSERT_TRUE(testing_support::WriteCookieFile(dir / "granted", "cookie-of-16-byt"));
        xvfb = std::make_unique<testing_support::Xvfb>(
            std::vector<std::string>{"-auth", dir / "server"});
        ASSERT_TRUE(xvfb->ok());
        env = std::make_unique<testing_support::DisplayEnv>(xvfb->name());
        {
            // The test's own client holds the cookie; the host does not.
            testing_support::EnvVar xa("XAUTHORITY", dir / "granted");
            x = std::make_unique<grabtest::XClient>(xvfb->name());
        }
        ASSERT_TRUE(x->ok());
        xauth = std::make_unique<testing_support::EnvVar>("XAUTHORITY", dir / "none");
        DrawScene(*x);
        screen.Display = std::make_shared<screentest::FakeDisplay>(
            std::vector<node::Monitor>{{kScreen, "Xvfb", true, 1.0}});
        screen.Open = grab::Open;
        screen.Times.Capture = 100ms;
        screen.Times.NoticeRetry = 200ms;
        ASSERT_TRUE(hostEnv.EnsureIdentity());
    }
    void TearDown() override {
        screen.Stop();
        if (serving.joinable()) serving.join();
    }

    // Lets processes of this user in, as the person at the host would.
    void Admit() {
        const passwd* pw = ::getpwuid(::geteuid());
        ASSERT_NE(pw, nullptr);
        auto out = base::SysRun({"env", "XAUTHORITY=" + (dir / "granted"), "xhost",
                                 std::string("+SI:localuser:") + pw->pw_name},
                                10s);
        ASSERT_TRUE(out) << out.error().Message();
    }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::Xvfb> xvfb;
    std::unique_ptr<testing_support::DisplayEnv> env;
    std::unique_ptr<testing_support::EnvVar> xauth;
    std::unique_ptr<grabtest::XClient> x;
    node::HostEnv hostEnv;
    node::ScreenService screen{hostEnv};
    std::thread serving;
    base::Status serveResult;
};

TEST_F(ScreenRefused, NoticeUntilXhostAdmitsTheHost) {
    relaytest::LogLines log;
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    const std::string addr = (*ln)->Addr();
    serving = std::thread(
        [this, l = std::move(*ln)]() mutable { serveResult = screen.Shell().Serve(std::move(l)); });
    auto s = Connect(testing_support::RouteTo(addr), "");
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request(R"({"w":1280,"q":90,"ack":true,"nocur":true})"));
    auto hdr = v.Header();
    ASSERT_TRUE(hdr) << hdr.error().Message();
    EXPECT_EQ((*hdr)["w"], 1280);
    EXPECT_EQ((*hdr)["h"], 720);

    // Notice after notice (besides the cursor shape): whole pictures only.
    for (int i = 0; i < 2; ++i) {
        auto p = v.NextOf(node::kPacketWhole);
        ASSERT_TRUE(p) << p.error().Message();
    }
    EXPECT_EQ(v.pictures, 2);
    const node::NoticePicture notice = node::noticeImage(1280, 720, node::noticeLines);
    EXPECT_LE(screentest::MaxDiffAwayFromEdges(v.Canvas(), notice.Pix, 1280, 720), kTolerance);

    Admit();
    // The screen replaces the notice on the same stream.
    const auto end = std::chrono::steady_clock::now() + 20s;
    bool screenShown = false;
    while (!screenShown && std::chrono::steady_clock::now() < end) {
        auto p = v.NextOf(node::kPacketWhole, end - std::chrono::steady_clock::now());
        ASSERT_TRUE(p) << p.error().Message();
        // Scaled to 1280×720 the screen's blocks keep their colours inside.
        const auto px = [&v](int x, int y) {
            return v.Canvas()[(static_cast<std::size_t>(y) * 1280 + x) * 4];
        };
        screenShown = std::abs(px(60, 60) - 0xE0) < 24 && std::abs(px(5, 700) - 0x80) < 24;
    }
    EXPECT_TRUE(screenShown);
}

// Notice pictures go out as H.264 too when the stream has an encoder.
TEST_F(ScreenRefused, NoticeAsH264) {
    screen.OpenEncoder = vcodec::NewEncoder;
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    const std::string addr = (*ln)->Addr();
    serving = std::thread(
        [this, l = std::move(*ln)]() mutable { serveResult = screen.Shell().Serve(std::move(l)); });
    auto s = Connect(testing_support::RouteTo(addr), "");
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request(R"({"w":1280,"q":90,"codec":"h264","ack":true,"nocur":true})"));
    auto hdr = v.Header();
    ASSERT_TRUE(hdr) << hdr.error().Message();
    EXPECT_EQ((*hdr)["codec"], "h264");
    auto p = v.NextOf(node::kPacketH264);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_TRUE(p->key);
    EXPECT_EQ(v.wholes, 0);
    const node::NoticePicture notice = node::noticeImage(1280, 720, node::noticeLines);
    EXPECT_LE(screentest::MaxDiffAwayFromEdges(v.Canvas(), notice.Pix, 1280, 720), kTolerance);
}

TEST_F(ScreenXvfb, StopClosesListenerAndStreams) {
    const std::string addr = Listen();
    auto s = Dial(addr);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->v->Request(R"({"ack":true})"));
    ASSERT_TRUE(s->v->Header());
    ASSERT_TRUE(s->v->NextOf(node::kPacketWhole));
    screen.Stop();
    serving.join();
    EXPECT_TRUE(serveResult);  // a closed listener is not an error
    // The viewer sees the stream end.
    base::Status st;
    for (int i = 0; i < 1000 && st; ++i) {
        auto p = s->v->Next(5s);
        if (!p) st = base::Fail(p.error());
    }
    EXPECT_FALSE(st);
}

// Many viewers of one monitor on a small screen, with captures shared as host
// mode shares them and every capture the back-end opens counted.
class ScreenCrowd : public ::testing::Test {
  protected:
    static constexpr node::Rect kSmall{0, 0, 320, 192};
    static constexpr const char* kRequest = R"({"w":320,"q":90,"fps":10,"ack":true,"nocur":true})";

    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        env = std::make_unique<testing_support::DisplayEnv>(xvfb.name());
        x = std::make_unique<grabtest::XClient>(xvfb.name());
        ASSERT_TRUE(x->ok());
        x->Fill(kSmall, 0x406080);
        host::X11Display::Options o;
        o.DisplayName = xvfb.name();
        auto d = host::X11Display::Open(o);
        ASSERT_TRUE(d) << d.error().Message();
        screen.Display = std::move(*d);
        screen.Open = node::ShareCaptures([this](const node::CaptureOptions& opts) {
            ++opens;
            return grab::Open(opts);
        });
        screen.Times.Capture = 100ms;
        // Viewers wait their turn to be read; their streams must not give up
        // on them meanwhile.
        screen.Times.Ack.Limit = 10min;
        ASSERT_TRUE(hostEnv.EnsureIdentity());
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        ASSERT_TRUE(ln);
        addr = (*ln)->Addr();
        serving = std::thread(
            [this, l = std::move(*ln)]() mutable { (void)screen.Shell().Serve(std::move(l)); });
    }
    void TearDown() override {
        screen.Stop();
        if (serving.joinable()) serving.join();
    }

    // A viewer that asked for its stream; nullopt when the host refused it.
    std::optional<SecureViewer> Join() {
        auto s = Connect(testing_support::RouteTo(addr), "");
        if (!s || !s->v->Request(kRequest)) return std::nullopt;
        if (!s->v->Header()) return std::nullopt;
        return s;
    }

    // Reads until the viewer's picture matches the screen; the difference left.
    int Converge(ScreenViewer& v) {
        const auto want = x->Get(kSmall);
        const auto end = std::chrono::steady_clock::now() + 20s;
        int diff = screentest::MaxDiff(v.Canvas(), want, v.W(), kSmall);
        while (diff > kTolerance && std::chrono::steady_clock::now() < end) {
            if (!v.Next(end - std::chrono::steady_clock::now())) break;
            diff = screentest::MaxDiff(v.Canvas(), want, v.W(), kSmall);
        }
        return diff;
    }

    testing_support::Xvfb xvfb{{}, "320x192x24"};
    std::unique_ptr<testing_support::DisplayEnv> env;
    std::unique_ptr<grabtest::XClient> x;
    node::HostEnv hostEnv;
    node::ScreenService screen{hostEnv};
    std::atomic<int> opens{0};
    std::string addr;
    std::thread serving;
};

TEST_F(ScreenCrowd, FortyViewersShareOneCaptureAndTheThirtyThirdIsRefused) {
    relaytest::LogLines log;
    std::vector<SecureViewer> viewers;
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        if (auto v = Join()) {
            viewers.push_back(std::move(*v));
        } else {
            ++refused;
        }
    }
    ASSERT_EQ(viewers.size(), static_cast<std::size_t>(node::kMaxStreams));
    EXPECT_EQ(refused, 40 - node::kMaxStreams);
    EXPECT_TRUE(log.Wait("отключился (слишком много зрителей)", 40 - node::kMaxStreams));
    EXPECT_EQ(opens.load(), 1);

    // The person at the host can still start a program.
    grabtest::XClient local(xvfb.name());
    EXPECT_TRUE(local.ok());

    for (SecureViewer& v : viewers)
        ASSERT_LE(Converge(*v.v), kTolerance);

    // Half leave, others take their places: the refusal counted streams, not
    // connections ever made.
    for (int i = 0; i < node::kMaxStreams / 2; ++i) {
        viewers.front().conn->Close();
        viewers.erase(viewers.begin());
    }
    ASSERT_TRUE(log.Wait("отключился", 40 - node::kMaxStreams + node::kMaxStreams / 2));
    for (int i = 0; i < 4; ++i) {
        auto v = Join();
        ASSERT_TRUE(v);
        viewers.push_back(std::move(*v));
    }

    // Everyone still watching sees what is drawn now, from the one capture.
    x->Fill({40, 30, 200, 120}, 0xD04020);
    for (SecureViewer& v : viewers)
        EXPECT_LE(Converge(*v.v), kTolerance);
    local.Fill({100, 100, 300, 180}, 0x20C060);
    for (SecureViewer& v : viewers)
        EXPECT_LE(Converge(*v.v), kTolerance);
    EXPECT_EQ(opens.load(), 1);

    // The last stream to end closes the capture; the next viewer opens anew.
    const std::size_t before = log.With(" отключился").size();
    for (SecureViewer& v : viewers)
        v.conn->Close();
    ASSERT_TRUE(log.Wait(" отключился", before + viewers.size()));
    viewers.clear();
    auto again = Join();
    ASSERT_TRUE(again);
    EXPECT_LE(Converge(*again->v), kTolerance);
    EXPECT_EQ(opens.load(), 2);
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
    void TearDown() override {
        relayClient.reset();  // its tunnels reach the screen service
        screen.Stop();
    }

    // An "auto" stream through the relay, past its first whole picture; null
    // (and a failure) when it could not be opened.
    std::optional<SecureViewer> AutoStream() {
        screen.OpenEncoder = vcodec::NewEncoder;
        Register();
        if (HasFatalFailure()) return std::nullopt;
        auto s = Connect({.Relay = hostEnv.Shared()->RelayAddress(), .ID = MyID()},
                         relaytest::kPassword);
        EXPECT_TRUE(s);
        if (!s) return std::nullopt;
        ScreenViewer& v = *s->v;
        EXPECT_TRUE(
            v.Request(R"({"w":1920,"q":90,"fps":30,"codec":"auto","ack":true,"nocur":true})"));
        auto hdr = v.Header();
        EXPECT_TRUE(hdr);
        if (!hdr) return std::nullopt;
        EXPECT_EQ((*hdr)["codec"], "auto");
        if (auto first = v.NextOf(node::kPacketWhole); !first) {
            ADD_FAILURE() << first.error().Message();
            return std::nullopt;
        }
        return s;
    }

    // Registers this host with the test relay, the screen service behind it.
    void Register() {
        Configure(relay->Addr());
        relayClient.emplace(
            hostEnv,
            [this](const std::string& service, std::unique_ptr<node::TunnelConn> conn) {
                if (service == "screen") (void)screen.Shell().ServeConn(*conn, true);
            },
            relaytest::FastTimes());
        relayClient->Start();
        ASSERT_TRUE(log.Wait("зарегистрированы"));
    }

    testing_support::Xvfb xvfb;
    std::unique_ptr<testing_support::DisplayEnv> env;
    std::unique_ptr<grabtest::XClient> x;
    node::ScreenService screen{hostEnv};
    std::optional<node::Relay> relayClient;
};

TEST_F(ScreenRelay, RelayedH264ViewerSeesTheScreen) {
    screen.OpenEncoder = vcodec::NewEncoder;
    ASSERT_NO_FATAL_FAILURE(Register());

    auto s =
        Connect({.Relay = hostEnv.Shared()->RelayAddress(), .ID = MyID()}, relaytest::kPassword);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request(R"({"w":1920,"q":90,"codec":"h264","ack":true,"nocur":true})"));
    auto hdr = v.Header();
    ASSERT_TRUE(hdr);
    EXPECT_EQ((*hdr)["codec"], "h264");
    auto first = v.NextOf(node::kPacketH264);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_TRUE(first->key);
    EXPECT_EQ(v.h264, 1);  // the first picture packet
    EXPECT_EQ(v.wholes, 0);
    EXPECT_GE(ConvergePSNR(v, *x, kScreen), kMinPSNR);
    x->Fill({1500, 100, 1800, 400}, 0xC04000);
    EXPECT_GE(ConvergePSNR(v, *x, kScreen), kMinPSNR);
    s->conn->Close();
}

// "auto" through the relay (a path off the local network): JPEG while the
// screen is still, H.264 once the whole scene keeps changing, JPEG again when
// only a small block still moves; the picture is right after each switch.
TEST_F(ScreenRelay, AutoSwitchesToH264UnderMotionAndBackWhenCalm) {
    auto s = AutoStream();
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    EXPECT_EQ(v.h264, 0);

    int wholes = 0;
    {
        Animation wide(xvfb.name(), true);
        auto p = v.NextOf(node::kPacketH264, 60s);
        ASSERT_TRUE(p) << p.error().Message();
        EXPECT_TRUE(p->key);
        EXPECT_TRUE(log.Wait("— переходим на H.264"));
        wholes = v.wholes;
    }
    // The screen stands still: the last H.264 picture is good enough, or, when
    // it went out at a rate lowered for the motion, the host goes back to JPEG.
    EXPECT_GE(ConvergePSNR(v, *x, kScreen), kMinPSNR);

    {
        Animation calm(xvfb.name(), false);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (v.wholes == wholes && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(v.Next(end - std::chrono::steady_clock::now()));
        }
        ASSERT_GT(v.wholes, wholes) << "no JPEG picture after the screen calmed down";
        EXPECT_TRUE(log.Wait("— возвращаемся на JPEG"));
    }
    // Away from the blinking block the picture ends up right: the whole
    // picture, refined where it went out at a quality lowered for the motion.
    const node::Rect still{0, 0, 1920, 990};
    EXPECT_LE(Converge(v, *x, still), kTolerance);
    EXPECT_LE(Converge(v, *x, kScreen), kTolerance);
    s->conn->Close();
}

// The motion stops and nothing moves after it: no frame comes, yet the host
// goes back to JPEG and the viewer ends up with the screen's exact picture.
TEST_F(ScreenRelay, AutoLeavesH264WhenTheScreenStandsStill) {
    auto s = AutoStream();
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    int wholes = 0;
    {
        Animation wide(xvfb.name(), true);
        auto p = v.NextOf(node::kPacketH264, 60s);
        ASSERT_TRUE(p) << p.error().Message();
        wholes = v.wholes;
    }
    auto p = v.NextOf(node::kPacketWhole, 60s);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_GT(v.wholes, wholes);
    EXPECT_TRUE(log.Wait("Экран: успокоился (меняется 0.0% кадра) — возвращаемся на JPEG"));
    EXPECT_LE(Converge(v, *x, kScreen), kTolerance);
    s->conn->Close();
}

TEST_F(ScreenRelay, RelayedViewerSeesTheScreen) {
    ASSERT_NO_FATAL_FAILURE(Register());

    auto s =
        Connect({.Relay = hostEnv.Shared()->RelayAddress(), .ID = MyID()}, relaytest::kPassword);
    ASSERT_TRUE(s);
    ScreenViewer& v = *s->v;
    ASSERT_TRUE(v.Request(R"({"w":1920,"q":90,"ack":true,"nocur":true})"));
    ASSERT_TRUE(v.Header());
    ASSERT_TRUE(v.NextOf(node::kPacketWhole));
    EXPECT_LE(screentest::MaxDiff(v.Canvas(), x->Get(kScreen), v.W(), kScreen), kTolerance);
    x->Fill({1500, 100, 1800, 400}, 0xC04000);
    EXPECT_LE(Converge(v, *x, kScreen), kTolerance);
    EXPECT_FALSE(log.With("смотрит монитор 1/1 (1920x1080 из 1920x1080").empty());
    s->conn->Close();
}

}  // namespace
