// The screen service with a fake display and a fake capture: set-up and its
// limits, the stream loop's choices, flow control and the pointer channel.
// The connection is plain loopback TCP (the stream runs over any connection);
// the handshake and the real capture are exercised in screen_e2e_test.cpp.
#include "node/screen/server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
// libstdc++ 12's regex trips a false -Wmaybe-uninitialized in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <thread>

#include "base/duration.h"
#include "node/echoring.h"
#include "node/screen/encoderfakes.h"
#include "node/screen/noticepicture.h"
#include "node/screen/screenfakes.h"
#include "support/screenviewer.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using screentest::ScreenViewer;

// Monitor 0: 1440×900 points at scale 2 (2880×1800 pixels); monitor 1:
// 1366×768 at scale 1, to the right.
std::vector<node::Monitor> TwoMonitors() {
    return {{{0, 0, 1440, 900}, "A", true, 2.0}, {{1440, 0, 2806, 768}, "B", false, 1.0}};
}

struct TcpPair {
    std::unique_ptr<base::TcpConn> viewer, host;
};

TcpPair Connect() {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    EXPECT_TRUE(ln);
    auto a = base::Dial("tcp4", (*ln)->Addr(), 5s);
    EXPECT_TRUE(a);
    auto b = (*ln)->Accept();
    EXPECT_TRUE(b);
    return {std::move(*a), std::move(*b)};
}

class ScreenTest : public ::testing::Test {
  protected:
    ScreenTest() {
        screen.Display = display;
        screen.Open = fake.Opener();
        screen.Pointer = [this] {
            std::lock_guard lock(ptrMu);
            return pointer;
        };
        screen.Times.Request = 2s;
        screen.Times.Capture = 20ms;
        screen.Times.RefineCapture = 10ms;
        screen.Times.NoticeRetry = 20ms;
        screen.Times.PointerTick = 5ms;
    }
    ~ScreenTest() override {
        Hangup();
        screen.Stop();
    }

    // Starts a stream on a fresh connection and sends the request line.
    void Start(std::string_view request) {
        Hangup();
        tcp = Connect();
        done = false;
        host = std::thread([this] {
            result = screen.Shell().ServeSecure(*tcp.host, false);  // closes it
            done = true;
        });
        viewer = std::make_unique<ScreenViewer>(*tcp.viewer);
        if (!request.empty()) {
            ASSERT_TRUE(viewer->Request(request));
        }
    }
    // Closes the viewer's side and waits for the stream to end.
    base::Status Hangup() {
        if (!host.joinable()) return result;
        tcp.viewer->Close();
        host.join();
        return result;
    }
    // Waits for the stream to end by itself.
    base::Status Finish(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(done) << "the stream did not end";
        return Hangup();
    }
    void SetPointer(node::Point p) {
        std::lock_guard lock(ptrMu);
        pointer = p;
    }

    std::shared_ptr<screentest::FakeDisplay> display =
        std::make_shared<screentest::FakeDisplay>(TwoMonitors());
    screentest::FakeScreen fake;
    node::HostEnv env;
    node::ScreenService screen{env};
    std::mutex ptrMu;
    node::Point pointer{100, 100};

    TcpPair tcp;
    std::thread host;
    std::atomic<bool> done{false};
    base::Status result;
    std::unique_ptr<ScreenViewer> viewer;
};

struct LimitCase {
    const char* request;
    int mon, w, h;
    const char* codec;
    bool nocur, curpos;
    int q, fps, cpu;
    bool h264Note = false;  // "H.264 недоступен" is logged
    bool joinNote = false;  // the note about joined monitors is logged
};

TEST_F(ScreenTest, LimitsAndFallbacks) {
    const LimitCase cases[] = {
        {"{}", 0, 1280, 800, "jpeg", false, false, 60, 15, 40},
        {"not json at all", 0, 1280, 800, "jpeg", false, false, 60, 15, 40},
        {R"({"w":5000})", 0, 2880, 1800, "jpeg", false, false, 60, 15, 40},
        {R"({"w":100})", 0, 320, 200, "jpeg", false, false, 60, 15, 40},
        {R"({"w":0,"mon":1})", 1, 1280, 719, "jpeg", false, false, 60, 15, 40},
        {R"({"w":1366,"mon":1,"codec":"h264"})", 1, 1366, 768, "jpeg", false, false, 60, 15, 40,
         true},
        {R"({"w":1365,"mon":1,"codec":"h264"})", 1, 1364, 766, "jpeg", false, false, 60, 15, 40,
         true},
        {R"({"w":1365,"mon":1,"codec":"auto"})", 1, 1364, 766, "jpeg", false, false, 60, 15, 40,
         true},
        {R"({"w":1365,"mon":1,"codec":"jpeg"})", 1, 1365, 767, "jpeg", false, false, 60, 15, 40},
        {R"({"w":1365,"mon":1,"codec":"vp9"})", 1, 1365, 767, "jpeg", false, false, 60, 15, 40},
        {R"({"fps":-3,"q":5,"cpu":1})", 0, 1280, 800, "jpeg", false, false, 20, 1, 5},
        {R"({"fps":120,"q":95,"cpu":200})", 0, 1280, 800, "jpeg", false, false, 90, 60, 100},
        {R"({"fps":30,"q":70,"cpu":50})", 0, 1280, 800, "jpeg", false, false, 70, 30, 50},
        {R"({"mon":5})", 0, 1280, 800, "jpeg", false, false, 60, 15, 40},
        {R"({"mon":-1})", 0, 1280, 800, "jpeg", false, false, 60, 15, 40, false, true},
        {R"({"mon":-7})", 0, 1280, 800, "jpeg", false, false, 60, 15, 40},
        {R"({"nocur":true,"curpos":true})", 0, 1280, 800, "jpeg", true, true, 60, 15, 40},
        {R"({"nocur":false,"curpos":true})", 0, 1280, 800, "jpeg", false, false, 60, 15, 40},
        {R"({"nocur":true})", 0, 1280, 800, "jpeg", true, false, 60, 15, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        screentest::SharedLog log;
        const std::size_t opensBefore = fake.Opened().size();
        Start(c.request);
        auto hdr = viewer->Header();
        ASSERT_TRUE(hdr);
        base::Json want = {{"mons", 2},        {"mon", c.mon}, {"w", c.w},      {"h", c.h},
                           {"codec", c.codec}, {"ack", false}, {"udp", nullptr}};
        want["nw"] = c.mon == 0 ? 2880 : 1366;
        want["nh"] = c.mon == 0 ? 1800 : 768;
        if (c.nocur) want["nocur"] = true;
        if (c.curpos) want["curpos"] = true;
        EXPECT_EQ(base::DumpJson(*hdr), base::DumpJson(want));

        const auto opened = fake.Opened();
        ASSERT_EQ(opened.size(), opensBefore + 1);
        const node::CaptureOptions& o = opened.back();
        EXPECT_EQ(o.W, c.w);
        EXPECT_EQ(o.H, c.h);
        EXPECT_EQ(o.Display, c.mon);
        EXPECT_EQ(o.DrawCursor, !c.nocur);
        EXPECT_EQ(o.FPS, c.fps);
        EXPECT_EQ(o.Format, node::PixelFormat::BGRA);

        ASSERT_TRUE(log.Wait("смотрит монитор"));
        EXPECT_TRUE(log.Contains(base::Format(
            "Экран: %s смотрит монитор %d/2 (%dx%d из %dx%d, кадр в BGRA, q=%d, до %d к/с, не "
            "более %d%% ядра)",
            tcp.host->RemoteAddr(), c.mon + 1, c.w, c.h, want["nw"].get<int>(),
            want["nh"].get<int>(), c.q, c.fps, c.cpu)));
        EXPECT_EQ(log.Contains("Экран: H.264 недоступен (кодировщика H.264 в этой сборке нет), "
                               "передаём JPEG"),
                  c.h264Note);
        EXPECT_EQ(log.Contains("Экран: склейка мониторов пока не поддержана, показываем основной"),
                  c.joinNote);
        Hangup();
    }
}

// With an encoder opener: "h264" keeps the encoder set-up opened, "auto" only
// tries one and starts with JPEG; the capture's layout follows the encoder.
TEST_F(ScreenTest, CodecChoiceWithAnEncoder) {
    struct Case {
        const char* request;
        const char* codec;
        bool surfaceEncoder;
        bool noSurface;  // ZELMORAN_NO_SURFACE set
        node::PixelFormat format;
        std::size_t opened, closedAtStart;
    };
    constexpr auto BGRA = node::PixelFormat::BGRA, NV12 = node::PixelFormat::NV12;
    const Case cases[] = {
        {R"({"w":1365,"mon":1,"codec":"h264"})", "h264", false, false, BGRA, 1, 0},
        {R"({"w":1365,"mon":1,"codec":"h264"})", "h264", true, false, NV12, 1, 0},
        {R"({"w":1365,"mon":1,"codec":"h264"})", "h264", true, true, BGRA, 1, 0},
        {R"({"w":1365,"mon":1,"codec":"auto"})", "auto", true, false, BGRA, 1, 1},
        {R"({"w":1365,"mon":1,"codec":"jpeg"})", "jpeg", true, false, BGRA, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.request << " surfaces " << c.surfaceEncoder << " off " << c.noSurface);
        auto elog = std::make_shared<screentest::EncoderLog>();
        screen.OpenEncoder = screentest::FakeOpener(elog, c.surfaceEncoder);
        testing_support::EnvVar noSurface(
            "ZELMORAN_NO_SURFACE", c.noSurface ? std::optional<std::string>("1") : std::nullopt);
        screentest::SharedLog log;
        Start(c.request);
        viewer->decodeH264 = false;
        auto hdr = viewer->Header();
        ASSERT_TRUE(hdr);
        EXPECT_EQ((*hdr)["codec"], c.codec);
        EXPECT_EQ((*hdr)["w"], std::string_view(c.codec) == "jpeg" ? 1365 : 1364);
        EXPECT_EQ(fake.Opened().back().Format, c.format);
        ASSERT_TRUE(log.Wait("смотрит монитор"));
        {
            std::lock_guard lock(elog->mu);
            ASSERT_EQ(elog->opened.size(), c.opened);
            EXPECT_EQ(elog->closed, static_cast<int>(c.closedAtStart));
            if (c.opened > 0) {
                const node::EncoderConfig& e = elog->opened[0];
                EXPECT_EQ(e.W, 1364);
                EXPECT_EQ(e.H, 766);
                EXPECT_EQ(e.FPS, 15);
                EXPECT_EQ(e.KeyEvery, 10s);
                // A viewer on loopback: the doubled LAN rate, no start-up cap.
                EXPECT_EQ(e.Bitrate, node::H264BitrateFor(15, 1364 * 766, 60, true));
            }
        }
        EXPECT_EQ(log.Contains("Экран: кодек H.264, поток "), std::string_view(c.codec) == "h264");
        EXPECT_EQ(log.Contains("Экран: задано ZELMORAN_NO_SURFACE"), c.noSurface);
        if (std::string_view(c.codec) == "h264") {
            // Every picture goes as H.264, the first a key frame.
            auto p = viewer->NextOf(node::kPacketH264);
            ASSERT_TRUE(p) << p.error().Message();
            EXPECT_TRUE(p->key);
            fake.Paint({10, 10, 50, 50}, 200, 0, 0);
            p = viewer->NextOf(node::kPacketH264);
            ASSERT_TRUE(p) << p.error().Message();
            EXPECT_FALSE(p->key);
            EXPECT_EQ(viewer->wholes, 0);
        } else {
            ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));
        }
        Hangup();
        std::lock_guard lock(elog->mu);
        EXPECT_EQ(elog->closed, static_cast<int>(c.opened));  // closed with the stream
    }
}

TEST_F(ScreenTest, H264FailuresEndTheStream) {
    auto elog = std::make_shared<screentest::EncoderLog>();
    screen.OpenEncoder = screentest::FakeOpener(elog);
    Start(R"({"codec":"h264"})");
    viewer->decodeH264 = false;
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketH264));
    {
        std::lock_guard lock(elog->mu);
        elog->failEncode = base::Error("нет памяти");
    }
    fake.Paint({10, 10, 50, 50}, 0, 200, 0);
    auto st = Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "сжатие H.264: нет памяти");

    // The notice of a stream with an encoder goes as H.264 too.
    {
        std::lock_guard lock(elog->mu);
        elog->failEncode.reset();
    }
    fake.FailOpen(node::ErrNoCapturePermission());
    Start(R"({"codec":"h264","ack":true})");
    viewer->decodeH264 = false;
    ASSERT_TRUE(viewer->Header());
    for (int i = 0; i < 2; ++i) {
        auto p = viewer->Next();
        ASSERT_TRUE(p) << p.error().Message();
        EXPECT_EQ(p->type, node::kPacketH264);
    }
    {
        std::lock_guard lock(elog->mu);
        elog->failEncode = base::Error("кодек устал");
    }
    st = Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "сжатие надписи H.264: кодек устал");
}

TEST_F(ScreenTest, SetUpFailures) {
    {
        SCOPED_TRACE("oversize request line");
        Start("");
        ASSERT_TRUE(base::WriteText(*tcp.viewer, std::string(70000, ' ')));
        auto st = Finish();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(),
                  "пожелания к потоку не прочитаны: строка длиннее 65536 байт");
    }
    {
        SCOPED_TRACE("no request in time");
        screen.Times.Request = 100ms;
        Start("");
        auto st = Finish();
        ASSERT_FALSE(st);
        EXPECT_TRUE(base::Is(st.error(), base::kTimeout));
        EXPECT_TRUE(st.error().Message().starts_with("пожелания к потоку не прочитаны: "));
        screen.Times.Request = 2s;
    }
    {
        SCOPED_TRACE("capture does not open");
        fake.FailOpen(base::Error("сервер X ушёл"));
        Start("{}");
        auto st = Finish();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "захват 1280x800 не открылся: сервер X ушёл");
        fake.FailOpen(std::nullopt);
    }
    auto noMonitors = std::make_shared<screentest::FakeDisplay>(std::vector<node::Monitor>{});
    screen.Display = noMonitors;
    {
        SCOPED_TRACE("no monitors");
        Start("{}");
        auto st = Finish();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "мониторов не видно");
    }
    screen.Display = std::make_shared<screentest::FakeDisplay>(
        std::vector<node::Monitor>{{{0, 0, 0, 900}, "A", true, 1.0}});
    {
        SCOPED_TRACE("empty monitor");
        Start("{}");
        auto st = Finish();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "монитор 0 нулевого размера");
    }
}

// The viewer's picture matches the screen, within JPEG error.
void ExpectSame(ScreenViewer& v, screentest::FakeScreen& fake, node::Rect r, int tolerance) {
    EXPECT_LE(screentest::MaxDiff(v.Canvas(), fake.Pixels(), v.W(), r), tolerance)
        << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
}

TEST_F(ScreenTest, WholePictureThenChangedParts) {
    screentest::SharedLog log;
    Start(R"({"q":90,"ack":true})");
    ASSERT_TRUE(viewer->Header());
    // The first picture is whole, even though nothing changed.
    auto p = viewer->NextOf(node::kPacketWhole);
    ASSERT_TRUE(p) << p.error().Message();
    ExpectSame(*viewer, fake, {0, 0, 1280, 800}, 8);

    // A change goes as one part at its 16-pixel-aligned corner: with "ack"
    // and without "parts" a rectangle is coded as it is, however large.
    fake.Paint({100, 100, 300, 200}, 250, 10, 10);
    p = viewer->NextOf(node::kPacketPart);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(viewer->LastDrawn(), (node::Rect{96, 96, 304, 208}));
    ExpectSame(*viewer, fake, {0, 0, 1280, 800}, 32);

    fake.Paint({0, 400, 1280, 500}, 10, 250, 10);
    p = viewer->NextOf(node::kPacketPart);
    ASSERT_TRUE(p);
    EXPECT_EQ(viewer->LastDrawn(), (node::Rect{0, 400, 1280, 512}));
    ExpectSame(*viewer, fake, {0, 0, 1280, 800}, 32);
    EXPECT_EQ(viewer->wholes, 1);

    // The final statistics cover the three pictures.
    Hangup();
    std::string stats;
    for (const auto& l : log.Lines()) {
        if (l.starts_with("Экран: итог: ")) stats = l;
    }
    EXPECT_TRUE(std::regex_match(
        stats, std::regex("Экран: итог: 3 кадров за [0-9]+s \\([0-9]+/с\\), [0-9]+ КБ/с; .*; "
                          "на кадр: работа [0-9]+\\.[0-9] мс \\(съёмка [0-9]+\\.[0-9], перевод "
                          "цветов [0-9]+\\.[0-9], сжатие [0-9]+\\.[0-9] из них ожидание "
                          "видеодвижка 0\\.0, сборка пакета [0-9]+\\.[0-9], очередь отправки "
                          "[0-9]+\\.[0-9], отправка [0-9]+\\.[0-9]\\), сон [0-9]+\\.[0-9] мс")))
        << stats;
}

TEST_F(ScreenTest, WithoutAckLargeChangesAreSplit) {
    Start(R"({"q":90})");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));
    // 800×400 = 320,000 pixels: split into bands coded in parallel.
    fake.Paint({0, 0, 800, 400}, 200, 200, 0);
    int parts = 0;
    while (parts < 8) {
        auto p = viewer->NextOf(node::kPacketPart);
        ASSERT_TRUE(p) << p.error().Message();
        ++parts;
        if (viewer->LastDrawn().Bottom == 400) break;
    }
    EXPECT_GE(parts, 2);
    ExpectSame(*viewer, fake, {0, 0, 1280, 800}, 32);
}

TEST_F(ScreenTest, WhatMakesAPictureWhole) {
    struct Case {
        const char* name;
        std::function<void(screentest::FakeScreen&)> change;
    };
    const Case cases[] = {
        {"more than half the picture",
         [](screentest::FakeScreen& f) {
             f.Paint({0, 0, 1280, 416}, 1, 2, 3);
         }},
        {"no list of changes",
         [](screentest::FakeScreen& f) {
             f.Paint({0, 0, 16, 16}, 9, 9, 9, false);
         }},
        {"25 rectangles",
         [](screentest::FakeScreen& f) {
             std::vector<node::Rect> rs;
             for (int i = 0; i < 25; ++i)
                 rs.push_back({i * 48, 0, i * 48 + 16, 16});
             f.Frame(rs);
         }},
    };
    Start(R"({"ack":true})");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(fake);
        auto p = viewer->Next();
        while (p && p->len == 0)
            p = viewer->Next();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->type, node::kPacketWhole);
    }
    // 24 rectangles are still parts.
    std::vector<node::Rect> rs;
    for (int i = 0; i < 24; ++i)
        rs.push_back({i * 48, 0, i * 48 + 16, 16});
    fake.Frame(rs);
    auto p = viewer->Next();
    while (p && p->len == 0)
        p = viewer->Next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, node::kPacketPart);
}

TEST_F(ScreenTest, StaticScreenSendsHeartbeatsOnly) {
    Start(R"({"ack":true})");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));
    // A list whose rectangles all vanish when snapped changes nothing either.
    fake.Frame(std::vector<node::Rect>{{10, 3, 10, 40}});
    fake.Frame(std::vector<node::Rect>{});
    for (int i = 0; i < 10; ++i) {
        auto p = viewer->Next(2s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->len, 0u);
    }
    EXPECT_EQ(viewer->pictures, 1);
}

TEST_F(ScreenTest, SilentViewerIsDropped) {
    screentest::SharedLog log;
    screen.Times.Ack.ForgiveFloor = 50ms;
    fake.Busy(true);
    Start(R"({"ack":true,"fps":60,"cpu":100})");
    ASSERT_TRUE(viewer->Header());
    viewer->acking = false;
    std::thread reader([&] {
        while (viewer->Next(5s)) {
        }
    });
    auto st = Finish();
    reader.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "зритель перестал подтверждать кадры");
    EXPECT_TRUE(
        log.Contains("не отвечает: простили 2 кадра подряд, а подтверждений так и нет — "
                     "обрываем показ, пусть переоткроет"));
}

TEST_F(ScreenTest, AcknowledgingViewerKeepsUpWithABusyScreen) {
    screentest::SharedLog log;
    screen.Times.Ack.ForgiveFloor = 50ms;
    screen.Times.Stats = 100ms;
    fake.Busy(true);
    Start(R"({"ack":true,"fps":60,"cpu":100,"q":80})");
    ASSERT_TRUE(viewer->Header());
    while (viewer->pictures < 40)
        ASSERT_TRUE(viewer->Next());
    EXPECT_FALSE(done);
    ASSERT_TRUE(log.Wait("Экран: JPEG: "));
    Hangup();
    // Keep-awake was held for the stream and let go at its end.
    const auto a = display->Awake();
    EXPECT_EQ(a.wakes, 1);
    EXPECT_EQ(a.awakeOn, 1);
    EXPECT_EQ(a.awakeOff, 1);
    EXPECT_EQ(fake.Closed(), 1);
}

TEST_F(ScreenTest, CursorShapesAndPointerPositions) {
    display->SetCursor({node::kCursorIBeam, {0, 0}});
    SetPointer({100, 50});
    Start(R"({"nocur":true,"curpos":true,"ack":true})");
    auto hdr = viewer->Header();
    ASSERT_TRUE(hdr);
    EXPECT_TRUE((*hdr)["curpos"].get<bool>());

    auto p = viewer->NextOf(node::kPacketCursorPos);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 200);  // scale 2
    EXPECT_EQ(p->y, 100);
    p = viewer->NextOf(node::kPacketCursor);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cursor, node::kCursorIBeam);

    display->SetCursor({node::kCursorHand, {0, 0}});
    p = viewer->NextOf(node::kPacketCursor);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cursor, node::kCursorHand);

    // The viewer's own "moveto" to the middle of monitor 0 is not echoed back.
    env.RecentMoves.Note(0, 0.5, 0.5);
    SetPointer({720, 450});
    std::this_thread::sleep_for(100ms);
    // The host's own move is.
    SetPointer({10, 20});
    int shapes = 0;
    for (;;) {
        auto q = viewer->Next();
        ASSERT_TRUE(q);
        if (q->len == 0) continue;
        if (q->type == node::kPacketCursor) ++shapes;
        if (q->type != node::kPacketCursorPos) continue;
        EXPECT_EQ(q->x, 20);
        EXPECT_EQ(q->y, 40);
        break;
    }
    EXPECT_EQ(shapes, 0);  // the shape did not change again
}

TEST_F(ScreenTest, LockNotes) {
    screentest::SharedLog log;
    const auto lockedBefore = std::chrono::steady_clock::now();
    display->SetLocked(true);
    Start("{}");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(
        log.Wait("— компьютер заблокирован; картинку отдаём, ввод в поле пароля не пройдёт"));
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));  // pictures go on while locked
    display->SetLocked(false);
    ASSERT_TRUE(log.Wait("— компьютер разблокирован через "));
    const auto seen = std::chrono::steady_clock::now() - lockedBefore;

    // The stream saw the lock and the unlock inside the interval the test
    // measured, and writes the time between them in whole seconds: any of
    // those up to the interval, however slow the machine.
    const auto notes = log.With("— компьютер разблокирован через ");
    ASSERT_EQ(notes.size(), 1u);
    bool matched = false;
    for (auto s = 0s; s <= std::chrono::ceil<std::chrono::seconds>(seen); s += 1s) {
        matched =
            matched || notes[0] == base::Format("Экран: %s — компьютер разблокирован через %s",
                                                tcp.host->RemoteAddr(), base::DurationText(s));
    }
    EXPECT_TRUE(matched) << notes[0];
}

// Asking whether the session is locked can take long (the session manager,
// a helper process); changes of the screen keep going out meanwhile, each
// as its own picture.
TEST_F(ScreenTest, PicturesGoOnWhileTheLockStateIsSlowToCome) {
    display->HoldLockAnswers(true);
    struct Release {
        screentest::FakeDisplay& d;
        ~Release() { d.HoldLockAnswers(false); }
    } release{*display};
    Start(R"({"q":90,"ack":true})");
    ASSERT_TRUE(viewer->Header());
    auto p = viewer->NextOf(node::kPacketWhole);
    ASSERT_TRUE(p) << p.error().Message();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        fake.Paint({100, 100 + 100 * i, 300, 160 + 100 * i}, 250, 10, 10);
        p = viewer->NextOf(node::kPacketPart);
        ASSERT_TRUE(p) << p.error().Message();
        ExpectSame(*viewer, fake, {0, 0, 1280, 800}, 32);
    }
    EXPECT_EQ(viewer->wholes, 1);
    // One ask, still unanswered, rather than one per cycle piling up.
    EXPECT_EQ(display->LockAsks(), 1);
}

TEST_F(ScreenTest, CaptureFailuresEndTheStream) {
    Start("{}");
    ASSERT_TRUE(viewer->Header());
    fake.WrongSize(640, 400);
    auto st = Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "захват отдал кадр 640x400 вместо обещанных 1280x800");

    Start("{}");
    ASSERT_TRUE(viewer->Header());
    fake.Fail(base::Error("поток съёмки встал"));
    st = Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "съёмка: поток съёмки встал");
}

// The viewer's canvas shows the notice (JPEG at the stream's quality blurs
// the dots' edges, so only what lies away from them is judged).
void ExpectNotice(const ScreenViewer& v) {
    const node::NoticePicture want = node::noticeImage(v.W(), v.H(), node::noticeLines);
    EXPECT_LE(screentest::MaxDiffAwayFromEdges(v.Canvas(), want.Pix, v.W(), v.H()), 40);
}

TEST_F(ScreenTest, MissingPermissionShowsTheNoticeAndRetries) {
    fake.FailOpen(node::ErrNoCapturePermission());
    Start(R"({"ack":true})");
    ASSERT_TRUE(viewer->Header());  // the header goes out as usual
    // A notice a cycle, each one whole picture that is acknowledged like any
    // other (the stream would stall otherwise).
    for (int i = 0; i < 3; ++i) {
        auto p = viewer->Next();
        ASSERT_TRUE(p) << p.error().Message();
        EXPECT_EQ(p->type, node::kPacketWhole);
        EXPECT_NE(p->len, 0u);
    }
    ExpectNotice(*viewer);
    const std::size_t attempts = fake.Opened().size();
    EXPECT_GE(attempts, 2u);
    fake.FailOpen(std::nullopt);  // permission granted
    // The screen follows on the same connection: wait until the canvas
    // shows the fake's picture instead of the notice.
    const auto screen = fake.Pixels();
    int diff = 255;
    for (int i = 0; i < 20 && diff > 8; ++i) {
        auto p = viewer->NextOf(node::kPacketWhole);
        ASSERT_TRUE(p) << p.error().Message();
        diff = screentest::MaxDiff(viewer->Canvas(), fake.Pixels(), viewer->W(),
                                   {0, 0, viewer->W(), viewer->H()});
    }
    EXPECT_LE(diff, 8);
}

// A capture that loses its permission while open turns to the notice; no
// reopen is tried while the capture is open.
TEST_F(ScreenTest, PermissionLostWhileCapturingTurnsToTheNotice) {
    Start(R"({"ack":true})");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));
    fake.Fail(node::ErrNoCapturePermission());
    // Heartbeats (idle cycles, and the one of the failing cycle), then the
    // notice cycle after cycle.
    for (int i = 0; i < 2; ++i) {
        auto p = viewer->NextOf(node::kPacketWhole);
        ASSERT_TRUE(p) << p.error().Message();
    }
    ExpectNotice(*viewer);
    EXPECT_EQ(fake.Opened().size(), 1u);
}

TEST_F(ScreenTest, StopEndsStreams) {
    fake.Busy(true);
    Start(R"({"ack":true,"fps":60})");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));
    screen.Stop();
    auto st = Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "показ остановлен: служба экрана закрывается");
}

// A viewer killed while its stream waits for acknowledgements (its
// connection reset): the stream and its thread end at once, not when the
// forgiveness of a silent viewer runs out.
TEST_F(ScreenTest, KilledViewersStreamEnds) {
    screen.Times.Ack.Limit = 10min;
    screen.Times.Ack.ForgiveFloor = 10min;
    fake.Busy(true);
    Start(R"({"ack":true,"fps":60})");
    ASSERT_TRUE(viewer->Header());
    ASSERT_TRUE(viewer->NextOf(node::kPacketWhole));

    // No acknowledgement ever comes; then the viewer dies. A linger time of
    // zero makes closing its socket a reset, as when a process is killed
    // with data unread.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(tcp.viewer->NativeHandle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
              0);
    viewer.reset();
    tcp.viewer.reset();

    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done) << "the stream of a killed viewer still runs";
    if (!done) screen.Stop();  // so that the test can end
    host.join();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().Message(), "показ остановлен: служба экрана закрывается");
}

}  // namespace
