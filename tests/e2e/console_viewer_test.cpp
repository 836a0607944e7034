// The console viewer as a process against a real `zelmoran -serve`: the host
// in network namespace A on a private 1920x1080 Xvfb with known content, the
// viewer without a display, each with a HOME of its own. The viewer runs in
// B (over the veth pair) or in A (over loopback).
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/zmproc.h"
#include "node/dial/hostconn.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "support/fakehost.h"
#include "support/netns.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xvfb.h"
// Xlib last: its macros clash with names above.
#include "host/xwatch.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;

const std::string kPassword = "correct horse battery staple";

struct Viewed {
    int Code = -1;
    std::string Out;
};

// Runs the viewer to its end in side s, HOME at home.
Viewed RunViewer(NetnsPair& ns, NetnsPair::Side s, const std::vector<std::string>& args,
                 const std::string& home) {
    auto out = ns.Run(s, [&] {
        const auto r = apptest::RunZm(ZELMORAN, args,
                                      {{"HOME", home},
                                       {"XDG_CONFIG_HOME", home + "/.config"},
                                       {"XDG_STATE_HOME", home + "/.state"}});
        return std::to_string(r.Code) + "\n" + r.Out;
    });
    if (!out) return {};
    const auto nl = out->find('\n');
    return {std::stoi(out->substr(0, nl)), out->substr(nl + 1)};
}

struct PNGInfo {
    int W = 0, H = 0, Depth = 0, ColourType = -1;
    std::vector<std::uint8_t> RGB;
};

PNGInfo ReadPNG(const std::string& path) {
    PNGInfo info;
    std::ifstream f(path, std::ios::binary);
    std::string head(26, '\0');
    if (!f.read(head.data(), 26)) return info;
    info.Depth = static_cast<std::uint8_t>(head[24]);
    info.ColourType = static_cast<std::uint8_t>(head[25]);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return info;
    img.format = PNG_FORMAT_RGB;
    info.RGB.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, info.RGB.data(), 0, nullptr)) return {};
    info.W = static_cast<int>(img.width);
    info.H = static_cast<int>(img.height);
    return info;
}

double PSNR(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& bgra) {
    double se = 0;
    const std::size_t n = bgra.size() / 4;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgb[3 * i + c]) - double(bgra[4 * i + 2 - c]);
            se += d * d;
        }
    const double mse = se / (3.0 * n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ConsoleViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "no Xvfb";
        if (!ns_.Ok()) GTEST_SKIP() << "no network namespaces: " << ns_.Error();
        x_ = std::make_unique<grabtest::XClient>(xvfb_.name());
        ASSERT_TRUE(x_->ok());
        // Known content: bands of colour and a few blocks.
        const std::uint32_t colours[] = {0xd03030, 0x30a040, 0x2040c0, 0xf0f0f0, 0x202020};
        for (int i = 0; i < 5; ++i)
            x_->Fill({0, i * 216, 1920, 216}, colours[i]);
        for (int i = 0; i < 8; ++i)
            x_->Fill({100 + i * 220, 400, 120, 120}, 0x101010u * (i + 4));
    }

    // The host's settings with the password and the given relay; gives its ID.
    std::string PrepareHost(const std::string& relay) {
        node::HostEnv env;
        env.Shared()->UseSettings(hostHome_ / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Name = "Стол в A";
        s.Relay = relay;
        node::SetPassword(s, kPassword);
        EXPECT_TRUE(env.Shared()->Settings.Save(s));
        EXPECT_TRUE(env.EnsureIdentity());
        return env.HostIdentity()->ID;
    }

    pid_t StartHost() {
        return ns_.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                         {"HOME=" + hostHome_.path(), "XDG_CONFIG_HOME=" + hostHome_ / ".config",
                          "XDG_STATE_HOME=" + hostHome_ / ".state", "DISPLAY=" + xvfb_.name()});
    }

    // Runs the viewer until the host answers (it needs a moment to start).
    Viewed RunWhenUp(NetnsPair::Side s, const std::vector<std::string>& args) {
        Viewed v;
        for (int i = 0; i < 50; ++i) {
            v = RunViewer(ns_, s, args, viewerHome_.path());
            if (v.Out.find("Подключиться не вышло: ") == std::string::npos &&
                v.Out.find("Никого не нашёл") == std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return v;
    }

    void ExpectShot(const std::string& path, const Viewed& v) {
        ASSERT_EQ(v.Code, 0) << v.Out;
        EXPECT_NE(v.Out.find("Кадр 1920x1080, чужой экран 1920x1080, мониторов 1, кодек "),
                  std::string::npos)
            << v.Out;
        EXPECT_NE(v.Out.find("Снимок сохранён: " + path + " (1920x1080)\n"), std::string::npos)
            << v.Out;
        const PNGInfo png = ReadPNG(path);
        EXPECT_EQ(png.Depth, 8);
        EXPECT_EQ(png.ColourType, 2);  // truecolour, no alpha
        ASSERT_EQ(png.W, 1920);
        ASSERT_EQ(png.H, 1080);
        EXPECT_GT(PSNR(png.RGB, x_->Get({0, 0, 1920, 1080})), 30.0);
    }

    testing_support::Xvfb xvfb_;
    NetnsPair ns_;
    std::unique_ptr<grabtest::XClient> x_;
    testing_support::TempDir hostHome_, viewerHome_;
};

TEST_F(ConsoleViewer, ShotTypeAndWrongPassword) {
    PrepareHost("127.0.0.1:9");
    ASSERT_GT(StartHost(), 0);
    const std::string shot = viewerHome_ / "shot.png";
    const Viewed v = RunWhenUp(NetnsPair::B, {"-addr", NetnsPair::kAddr[0], "-pass", kPassword,
                                              "-shot", shot, "-w", "1920", "-q", "90"});
    // Typed as an address, the host is named by it.
    EXPECT_NE(v.Out.find(std::string("Соединение установлено по локальной сети: ") +
                         NetnsPair::kAddr[0] + "\n"),
              std::string::npos)
        << v.Out;
    ExpectShot(shot, v);

    // The logger's window covers the screen and takes the keyboard focus.
    hosttest::XWatch watch(xvfb_.name());
    ASSERT_TRUE(watch.ok());
    watch.Take();
    const Viewed t = RunViewer(ns_, NetnsPair::B,
                               {"-addr", NetnsPair::kAddr[0], "-pass", kPassword, "-type",
                                "Привет, world 1", "-shot", viewerHome_ / "never.png"},
                               viewerHome_.path());
    EXPECT_EQ(t.Code, 0) << t.Out;
    EXPECT_TRUE(t.Out.ends_with("Напечатано.\n")) << t.Out;
    EXPECT_FALSE(std::filesystem::exists(viewerHome_ / "never.png"));
    std::u32string typed;
    for (int i = 0; i < 100 && typed.size() < 15; ++i) {
        for (KeySym s : watch.PressedSyms()) {
            if (s >= 0x01000000)
                typed += static_cast<char32_t>(s & 0xffffff);
            else if (s >= 0x20 && s < 0x100)
                typed += static_cast<char32_t>(s);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(typed, U"Привет, world 1");

    const Viewed bad = RunViewer(ns_, NetnsPair::B,
                                 {"-addr", NetnsPair::kAddr[0], "-pass", "wrong", "-shot", shot},
                                 viewerHome_.path());
    EXPECT_EQ(bad.Code, 1);
    EXPECT_NE(bad.Out.find("Подключиться не вышло: "), std::string::npos) << bad.Out;

    // The host is remembered in the viewer's address book, with its card's
    // address for Wake-on-LAN.
    std::ifstream peers(viewerHome_ / ".config/Zelmoran/peers.json");
    std::stringstream book;
    book << peers.rdbuf();
    EXPECT_NE(book.str().find(std::string("\"addr\": \"") + NetnsPair::kAddr[0] + "\""),
              std::string::npos)
        << book.str();
    EXPECT_NE(book.str().find("\"mac\": \"" + ns_.MAC(NetnsPair::A) + "\""), std::string::npos)
        << book.str();
}

TEST_F(ConsoleViewer, ShotThroughTheRelayByNumber) {
    // Host, relay and viewer all in A. The host's discovery answers (from
    // UDP 8888) are dropped, so the number is not found on the LAN and the
    // viewer has to go through the relay.
    const std::string relay = "127.0.0.1:18890";
    const std::string id = PrepareHost(relay);
    const std::string state = hostHome_ / "relay.state";
    { std::ofstream(state) << id << " 123456789\n"; }
    // The local table is looked up first of all, so it moves behind the
    // rule that drops the answers.
    for (const auto& rule : std::vector<std::vector<std::string>>{
             {"ip", "rule", "add", "pref", "10", "ipproto", "udp", "sport", "8888", "blackhole"},
             {"ip", "rule", "add", "pref", "100", "lookup", "local"},
             {"ip", "rule", "del", "pref", "0"}}) {
        ASSERT_EQ(ns_.Command(NetnsPair::A, rule), 0) << rule[3] << " " << rule[4];
    }
    // Made from a thread inside A, the relay process lives there; it listens
    // on A's loopback.
    std::unique_ptr<testing_support::RelayProcess> relayProc;
    std::thread([&] {
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::A));
        relayProc = std::make_unique<testing_support::RelayProcess>(
            TEST_RELAY, testing_support::RelayProcess::Options{18890, state});
    }).join();
    ASSERT_TRUE(relayProc && relayProc->Ok());
    {
        node::HostEnv env;  // the viewer's settings name the same relay
        env.Shared()->UseSettings(viewerHome_ / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Relay = relay;
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
    }
    ASSERT_GT(StartHost(), 0);
    const std::string shot = viewerHome_ / "relay.png";
    const Viewed v = RunWhenUp(NetnsPair::A, {"-addr", "123 456 789", "-pass", kPassword, "-shot",
                                              shot, "-w", "1920", "-q", "90"});
    EXPECT_NE(v.Out.find("Соединение установлено через посредника: "), std::string::npos) << v.Out;
    ExpectShot(shot, v);
}

TEST_F(ConsoleViewer, FoundOnTheLAN) {
    const std::string id = PrepareHost("127.0.0.1:9");
    ASSERT_GT(StartHost(), 0);
    const std::string shot = viewerHome_ / "lan.png";
    Viewed v = RunWhenUp(NetnsPair::B, {"-nowindow", "-shot", shot});
    // Every computer found wants a password, and none was given.
    EXPECT_EQ(v.Code, 1);
    EXPECT_EQ(v.Out, std::string("Ищу компьютеры в локальной сети…\n") + "  Стол в A — " +
                         NetnsPair::kAddr[0] + ", номер " + id + " (нужен пароль)\n" +
                         "Все найденные компьютеры просят пароль. Укажите его: -pass ПАРОЛЬ\n");
    v = RunViewer(ns_, NetnsPair::B, {"-pass", kPassword, "-shot", shot, "-w", "1920", "-q", "90"},
                  viewerHome_.path());
    EXPECT_NE(v.Out.find(std::string("Подключаюсь: Стол в A (") + NetnsPair::kAddr[0] + ")\n"),
              std::string::npos)
        << v.Out;
    ExpectShot(shot, v);
}

// The console viewer's windows open once the host answers: should Qt's
// platform not come up on the display then, the run ends with the start's
// one line and exit status 1, not with Qt's abort.
TEST_F(ConsoleViewer, AWindowThatCannotOpenEndsWithOneLine) {
    PrepareHost("127.0.0.1:9");
    ASSERT_GT(StartHost(), 0);
    RunWhenUp(NetnsPair::B,
              {"-addr", NetnsPair::kAddr[0], "-pass", kPassword, "-shot", viewerHome_ / "up.png"});
    for (const bool files : {false, true}) {
        SCOPED_TRACE(files ? "files window" : "remote-control window");
        std::vector<std::string> args{"-addr", NetnsPair::kAddr[0], "-pass", kPassword};
        if (files) args.insert(args.begin(), "-files");
        apptest::Ran r;
        std::thread([&] {
            ASSERT_TRUE(ns_.EnterThread(NetnsPair::B));
            r = apptest::RunZm(ZELMORAN, args,
                               {{"HOME", viewerHome_.path()},
                                {"XDG_CONFIG_HOME", viewerHome_ / ".config"},
                                {"XDG_STATE_HOME", viewerHome_ / ".state"},
                                {"DISPLAY", xvfb_.name()},
                                {"QT_QPA_PLATFORM", "bogus"}});
        }).join();
        EXPECT_EQ(r.Signal, 0) << r.Err;
        EXPECT_EQ(r.Code, 1) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_TRUE(
            r.Err.starts_with("Программа не поднялась: окна не открываются на дисплее X \"" +
                              xvfb_.name() + "\" (DISPLAY): "))
            << r.Err;
        EXPECT_NE(r.Err.find("bogus"), std::string::npos) << r.Err;
    }
}

TEST_F(ConsoleViewer, StatisticsUntilTheHostGoes) {
    PrepareHost("127.0.0.1:9");
    const pid_t host = StartHost();
    ASSERT_GT(host, 0);
    RunWhenUp(NetnsPair::B,
              {"-addr", NetnsPair::kAddr[0], "-pass", kPassword, "-shot", viewerHome_ / "up.png"});
    // The viewer process is started from a thread inside B, so it lives
    // there; its output is read as it comes.
    std::unique_ptr<apptest::ZmProc> viewer;
    std::thread([&] {
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::B));
        viewer = std::make_unique<apptest::ZmProc>(
            ZELMORAN,
            std::vector<std::string>{"-addr", NetnsPair::kAddr[0], "-pass", kPassword, "-nowindow"},
            apptest::EnvSet{{"HOME", viewerHome_.path()},
                            {"XDG_CONFIG_HOME", viewerHome_ / ".config"},
                            {"XDG_STATE_HOME", viewerHome_ / ".state"}});
    }).join();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->ReadOutUntil("Кадр 1600x900, чужой экран 1920x1080"));
    ASSERT_TRUE(viewer->ReadOutUntil("кадр 1600x900, кусков за секунду: "));
    ::kill(host, SIGKILL);
    const auto r = viewer->Wait();
    EXPECT_EQ(r.Code, 0) << r.Out;
    std::istringstream lines(r.Out);
    std::string line, last;
    while (std::getline(lines, line))
        last = line;
    EXPECT_TRUE(last.starts_with("Трансляция оборвалась: ")) << r.Out;
    // What a filter on standard output reads is not on the terminal as well.
    EXPECT_EQ(r.Err.find("кусков за секунду"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("Трансляция оборвалась"), std::string::npos) << r.Err;
}

TEST_F(ConsoleViewer, HeaderWithoutPictureGivesUpAfterTenSeconds) {
    // A host that sends a header and then nothing, on the designed ports of
    // namespace A's loopback.
    std::mutex mu;
    std::condition_variable cv;
    bool listening = false, done = false;
    std::thread hostThread([&] {
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::A));
        testing_support::FakeHost host;
        host.Listen(
            node::HostService::Cmd,
            [](base::Conn& c) {
                std::uint8_t b[64];
                while (c.Read(b)) {
                }
            },
            node::PortOf(node::HostService::Cmd));
        host.Listen(
            node::HostService::Screen,
            [](base::Conn& c) {
                base::LineReader in(c, 65536);
                if (!in.Next()) return;
                if (!base::WriteText(c, R"({"mons":1,"w":640,"h":480,"codec":"jpeg","ack":true})"
                                        "\n"))
                    return;
                std::uint8_t b[64];
                while (in.Read(b)) {
                }
            },
            node::PortOf(node::HostService::Screen));
        std::unique_lock lock(mu);
        listening = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return listening; });
    }
    const Viewed v =
        RunViewer(ns_, NetnsPair::A, {"-addr", "127.0.0.1", "-shot", viewerHome_ / "x.png"},
                  viewerHome_.path());
    {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    hostThread.join();
    EXPECT_EQ(v.Code, 1);
    EXPECT_TRUE(
        v.Out.ends_with("Кадр 640x480, чужой экран 0x0, мониторов 1, кодек jpeg\n"
                        "Кадр так и не пришёл за десять секунд\n"))
        << v.Out;
    EXPECT_FALSE(std::filesystem::exists(viewerHome_ / "x.png"));
}

}  // namespace
