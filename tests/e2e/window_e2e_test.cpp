// The remote-control window as a process against a real `zelmoran -serve`:
// the host on Xvfb A (1024x576, a known pattern of coloured blocks), the
// viewer `zelmoran -addr … -pass …` on Xvfb B, both in network namespace A of
// the test's own (loopback, designed ports), each with a HOME of its own.
// What the window shows is read back from B's screen; what it sends is
// recorded by an X client on A that holds the keyboard focus there; xdotool
// plays the user on B.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/zmproc.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "support/blockpattern.h"
#include "support/netns.h"
#include "support/relayprocess.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xclip.h"
#include "support/xvfb.h"
// Xlib last: its macros clash with names above.
#include "host/xwatch.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Box;
using testing_support::NetnsPair;

const std::string kPassword = "correct horse battery staple";
constexpr int kHostW = 1024, kHostH = 576;
constexpr int kStrip = 38;  // the window's control strip above the picture

const auto& run = testing_support::ShellOutput;

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A screen read back as BGRA rows.
struct Shot {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    const std::uint8_t* at(int x, int y) const {
        return &px[(static_cast<std::size_t>(y) * w + x) * 4];
    }
    testing_support::Pixels pixels() const { return {w, h, w * 4, px.data()}; }
};

Shot grabBox(grabtest::XClient& x, const Box& r) {
    return {r.w, r.h, x.Get({r.x, r.y, r.x + r.w, r.y + r.h})};
}

bool savePNG(const std::string& path, const Shot& s) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(s.w);
    img.height = static_cast<png_uint_32>(s.h);
    img.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&img, path.c_str(), 0, s.px.data(), 0, nullptr) != 0;
}

// Red text pixels in the strip: the status line shows warnings in red.
int redPixels(const Shot& s) {
    int n = 0;
    for (int y = 0; y < kStrip; ++y)
        for (int x = 0; x < s.w; ++x) {
            const std::uint8_t* p = s.at(x, y);
            if (p[2] > 160 && p[1] < 90 && p[0] < 90) ++n;
        }
    return n;
}

// One thing that arrived at the host's logger, in a form easy to compare:
// "key h", "up Left", "press 1", "release 1".
std::vector<std::string> describe(const std::vector<hosttest::XEv>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) {
        switch (e.type) {
            case KeyPress:
            case KeyRelease: {
                const char* name = XKeysymToString(e.sym);
                out.push_back(std::string(e.type == KeyPress ? "key " : "up ") +
                              (name != nullptr ? name : "?"));
                break;
            }
            case ButtonPress:
                out.push_back("press " + std::to_string(e.button));
                break;
            case ButtonRelease:
                out.push_back("release " + std::to_string(e.button));
                break;
            default:
                break;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

// Another X client holding the whole keyboard, as a screen locker or a
// game does, until it ends.
class KeyboardHolder {
  public:
    explicit KeyboardHolder(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (dpy_ == nullptr) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 4, 4, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapWindow(dpy_, win_);
        XSync(dpy_, False);
        held_ = XGrabKeyboard(dpy_, win_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                GrabSuccess;
        XSync(dpy_, False);
    }
    ~KeyboardHolder() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    KeyboardHolder(const KeyboardHolder&) = delete;
    KeyboardHolder& operator=(const KeyboardHolder&) = delete;
    bool held() const { return held_; }

  private:
    Display* dpy_;
    Window win_ = None;
    bool held_ = false;
};

// A window manager's part in one key: a passive grab of Alt+Tab on the root
// window, which takes the chord from whichever window has the focus unless a
// client holds the keyboard.
class AltTabTaker {
  public:
    explicit AltTabTaker(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (dpy_ == nullptr) return;
        const KeyCode tab = XKeysymToKeycode(dpy_, XK_Tab);
        XGrabKey(dpy_, tab, Mod1Mask, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
    }
    ~AltTabTaker() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    AltTabTaker(const AltTabTaker&) = delete;
    AltTabTaker& operator=(const AltTabTaker&) = delete;
    bool ok() const { return dpy_ != nullptr; }
    // Key presses the grab took so far.
    int taken() {
        XSync(dpy_, False);
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == KeyPress) ++taken_;
        }
        return taken_;
    }

  private:
    Display* dpy_;
    int taken_ = 0;
};

// Asks window win on display to close, as a window manager's close button
// does.
void askToClose(const std::string& display, unsigned long win) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

bool canConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

class WindowE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(hostScreen_.ok() && viewerScreen_.ok());
        ASSERT_TRUE(ns_.Ok()) << ns_.Error();
        // Processes this thread starts live in A from now on.
        ASSERT_TRUE(ns_.EnterThread(NetnsPair::A));
        hostX_ = std::make_unique<grabtest::XClient>(hostScreen_.name());
        viewerX_ = std::make_unique<grabtest::XClient>(viewerScreen_.name());
        ASSERT_TRUE(hostX_->ok() && viewerX_->ok());
        pattern_.Draw(*hostX_);
        // The host's pointer out of the way of the blocks' middles.
        hostX_->Warp(kHostW - 1, kHostH - 1);
    }

    void TearDown() override {
        if (viewer_ && !ended_) {
            ::kill(viewer_->pid(), SIGKILL);
            (void)viewer_->Wait();
        }
    }

    // The host's settings with the password and the given relay; gives its ID.
    std::string prepareHost(const std::string& relay) {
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

    // Starts the host and waits until its command port listens.
    void startHost() {
        ASSERT_GT(
            ns_.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                      {"HOME=" + hostHome_.path(), "XDG_CONFIG_HOME=" + hostHome_ / ".config",
                       "XDG_STATE_HOME=" + hostHome_ / ".state",
                       "XDG_RUNTIME_DIR=" + hostHome_.path(), "DISPLAY=" + hostScreen_.name()}),
            0);
        ASSERT_TRUE(waitFor([] { return canConnect(8889); })) << "the host never listened";
    }

    // The viewer with args on B; what it writes goes to a file, read when it
    // ends (a pipe nobody reads meanwhile could fill and stop it).
    void startViewer(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" >>\"$ZM_TEST_LOG\" 2>&1",
                                        ZELMORAN};
        all.insert(all.end(), args.begin(), args.end());
        viewer_ = std::make_unique<apptest::ZmProc>(
            "/bin/sh", all,
            apptest::EnvSet{{"DISPLAY", viewerScreen_.name()},
                            {"HOME", viewerHome_.path()},
                            {"XDG_CONFIG_HOME", viewerHome_ / ".config"},
                            {"XDG_STATE_HOME", viewerHome_ / ".state"},
                            {"XDG_RUNTIME_DIR", viewerHome_.path()},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"LANG", "en_US.UTF-8"},
                            {"ZM_TEST_LOG", viewerHome_ / "viewer.log"}});
        ended_ = false;
    }

    std::string viewerLog() { return testing_support::ReadFile(viewerHome_ / "viewer.log"); }

    // The viewer's exit code once it ends within limit; -1 otherwise (it is
    // then killed).
    int viewerExit(std::chrono::seconds limit) {
        const bool ended = viewer_->ExitsWithin(limit);
        if (!ended) ::kill(viewer_->pid(), SIGKILL);
        const apptest::Ran r = viewer_->Wait();
        ended_ = true;
        return ended ? r.Code : -1;
    }

    std::string xdo(const std::string& args, int limitSeconds = 30) {
        return run("DISPLAY=" + viewerScreen_.name() + " timeout " + std::to_string(limitSeconds) +
                   " xdotool " + args + " 2>/dev/null");
    }

    // The viewer's window once it maps, when it is titled "Zelmoran — "
    // and peer (empty: any peer); 0 when none maps within 120 s (a loaded
    // machine has once taken more than 30 s from the connection to the map).
    unsigned long viewerWindow(const std::string& peer) {
        const std::string id = testing_support::SearchWindows(
            viewerScreen_.name(), "--onlyvisible --pid " + std::to_string(viewer_->pid()),
            std::chrono::seconds(120));
        const std::string title = id.empty() ? "" : xdo("getwindowname " + id);
        const std::string want = "Zelmoran — " + peer;
        if (id.empty() || id.find('\n') != std::string::npos ||
            (peer.empty() ? !title.starts_with(want) : title != want)) {
            ADD_FAILURE() << "windows of the viewer: " << id << "; title: " << title;
            return 0;
        }
        return std::stoul(id);
    }

    Box geometry(unsigned long win) {
        std::istringstream in(xdo("getwindowgeometry --shell " + std::to_string(win)));
        Box r;
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = line.substr(0, eq);
            const int v = std::atoi(line.c_str() + eq + 1);
            if (k == "X") r.x = v;
            if (k == "Y") r.y = v;
            if (k == "WIDTH") r.w = v;
            if (k == "HEIGHT") r.h = v;
        }
        return r;
    }

    // Waits until the window shows the host's blocks; the picture's place in
    // the window, or nothing (with the last difference reported). The last
    // shot goes to screens/<name>.png of the build folder, to be looked at.
    std::optional<Box> waitForPattern(unsigned long win, const std::string& name) {
        std::optional<Box> pic;
        std::string why = "no picture";
        Shot shot;
        const bool shown = waitFor([&] {
            const Box g = geometry(win);
            if (g.w <= 0 || g.h <= kStrip) return false;
            shot = grabBox(*viewerX_, g);
            if (shot.px.empty()) return false;
            pic = testing_support::BlockPattern::Find(shot.pixels(), kStrip);
            if (!pic) return false;
            why = pattern_.Compare(shot.pixels(), *pic);
            return why.empty();
        });
        ::mkdir(SCREENS_DIR, 0755);
        if (!shot.px.empty()) {
            EXPECT_TRUE(savePNG(std::string(SCREENS_DIR) + "/" + name + ".png", shot));
        }
        if (!shown) {
            ADD_FAILURE() << "the window does not show the host's pattern: " << why
                          << "\nthe viewer wrote:\n"
                          << viewerLog();
            return std::nullopt;
        }
        // The whole picture, in its own proportions.
        EXPECT_TRUE(pattern_.Proportional(*pic)) << pic->w << "x" << pic->h;
        return pic;
    }

    // Collects what the host's logger receives until have() holds (at most
    // 30 s); everything received, described.
    std::vector<std::string> hostEvents(
        hosttest::XWatch& logger,
        const std::function<bool(const std::vector<std::string>&)>& have) {
        std::vector<std::string> got;
        waitFor([&] {
            const auto more = describe(logger.Take());
            got.insert(got.end(), more.begin(), more.end());
            return have(got);
        });
        return got;
    }

    testing_support::Xvfb hostScreen_{{}, "1024x576x24"}, viewerScreen_;
    const testing_support::BlockPattern pattern_{kHostW, kHostH};
    NetnsPair ns_;
    std::unique_ptr<grabtest::XClient> hostX_, viewerX_;
    testing_support::TempDir hostHome_, viewerHome_;
    std::unique_ptr<apptest::ZmProc> viewer_;
    bool ended_ = false;
};

bool has(const std::vector<std::string>& v, const std::string& what) {
    return std::find(v.begin(), v.end(), what) != v.end();
}

// What the user does on B reaches the host in order; the window takes the
// keyboard, so Alt+Tab goes across past a window manager's grab; a key held
// when the focus leaves is released on the host; closing ends with 0.
TEST_F(WindowE2E, ShowsTheHostSendsInputInOrderAndReleasesHeldKeys) {
    prepareHost("127.0.0.1:9");
    startHost();
    AltTabTaker wm(viewerScreen_.name());
    ASSERT_TRUE(wm.ok());
    startViewer({"-addr", "127.0.0.1", "-pass", kPassword});
    const unsigned long win = viewerWindow("127.0.0.1");
    ASSERT_NE(win, 0u) << viewerLog();
    const auto pic = waitForPattern(win, "remote-window-e2e");
    ASSERT_TRUE(pic);
    const Box g = geometry(win);

    // From here the logger covers the host's screen and has its focus.
    hosttest::XWatch logger(hostScreen_.name());
    ASSERT_TRUE(logger.ok());
    logger.Take();

    xdo("windowfocus --sync " + std::to_string(win));
    xdo("type --delay 30 hi");
    const auto [cx, cy] = pattern_.ToView(*pic, 700, 400);
    xdo("mousemove --sync " + std::to_string(g.x + cx) + " " + std::to_string(g.y + cy));
    xdo("click 1");
    xdo("click 5");
    const auto typed = hostEvents(logger, [](const auto& got) { return has(got, "press 5"); });
    std::vector<std::string> presses;
    for (const auto& e : typed)
        if (!e.starts_with("up ") && e != "release 5") presses.push_back(e);
    EXPECT_EQ(joined(presses), "key h, key i, press 1, release 1, press 5") << joined(typed);
    // The click landed where it was aimed, within a pixel of scaling.
    const hosttest::XWatch::Pointer at = logger.Query();
    EXPECT_NEAR(at.x, 700, 3);
    EXPECT_NEAR(at.y, 400, 3);

    // The window holds the keyboard while it is active: the chord a window
    // manager would take goes to the host.
    xdo("key alt+Tab");
    const auto chord = hostEvents(logger, [](const auto& got) { return has(got, "up Tab"); });
    EXPECT_TRUE(has(chord, "key Alt_L") && has(chord, "key Tab")) << joined(chord);
    EXPECT_EQ(wm.taken(), 0);

    // Keys held down when the focus goes to another window come up on the
    // host; the viewer's keyboard still holds them.
    xdo("keydown Shift_L");
    xdo("keydown Left");
    const auto down = hostEvents(logger, [](const auto& got) { return has(got, "key Left"); });
    ASSERT_TRUE(has(down, "key Left")) << joined(down);
    EXPECT_TRUE(logger.AnyKeyDown());
    {
        hosttest::XWatch elsewhere(viewerScreen_.name());  // takes B's focus
        ASSERT_TRUE(elsewhere.ok());
        const auto up = hostEvents(
            logger, [](const auto& got) { return has(got, "up Left") && has(got, "up Shift_L"); });
        EXPECT_TRUE(has(up, "up Left") && has(up, "up Shift_L")) << joined(up);
        EXPECT_TRUE(waitFor([&] { return !logger.AnyKeyDown(); }));
        xdo("keyup Left Shift_L");
    }

    askToClose(viewerScreen_.name(), win);
    EXPECT_EQ(viewerExit(60s), 0) << viewerLog();
}

// The window lets the keyboard go when it loses the focus; with another
// client holding the keyboard when it gets the focus back, it says it cannot
// take the system keys (a warning, in red, in the status line) and keys go
// across by the focus alone.
TEST_F(WindowE2E, AnotherClientsKeyboardGrabIsShownAndKeysStillGo) {
    prepareHost("127.0.0.1:9");
    startHost();
    startViewer({"-addr", "127.0.0.1", "-pass", kPassword});
    const unsigned long win = viewerWindow("127.0.0.1");
    ASSERT_NE(win, 0u) << viewerLog();
    xdo("windowfocus --sync " + std::to_string(win));
    ASSERT_TRUE(waitForPattern(win, "remote-window-e2e-grabbed"));
    const Box g = geometry(win);
    const Box strip{g.x, g.y, g.w, kStrip};
    EXPECT_EQ(redPixels(grabBox(*viewerX_, strip)), 0);

    auto elsewhere = std::make_unique<hosttest::XWatch>(viewerScreen_.name());
    ASSERT_TRUE(elsewhere->ok());
    // The window ungrabbed on losing the focus, so the keyboard is free.
    std::unique_ptr<KeyboardHolder> holder;
    ASSERT_TRUE(waitFor([&] {
        holder = std::make_unique<KeyboardHolder>(viewerScreen_.name());
        return holder->held();
    }));
    elsewhere.reset();
    xdo("windowfocus --sync " + std::to_string(win));
    Shot shown;
    EXPECT_TRUE(waitFor([&] {
        shown = grabBox(*viewerX_, strip);
        return redPixels(shown) > 20;
    })) << viewerLog();
    ::mkdir(SCREENS_DIR, 0755);
    savePNG(std::string(SCREENS_DIR) + "/remote-window-e2e-refused.png", grabBox(*viewerX_, g));
    holder.reset();

    hosttest::XWatch logger(hostScreen_.name());
    ASSERT_TRUE(logger.ok());
    logger.Take();
    xdo("windowfocus --sync " + std::to_string(win));
    xdo("type --delay 30 ok");
    const auto typed = hostEvents(logger, [](const auto& got) { return has(got, "key k"); });
    EXPECT_TRUE(has(typed, "key o") && has(typed, "key k")) << joined(typed);

    askToClose(viewerScreen_.name(), win);
    EXPECT_EQ(viewerExit(60s), 0) << viewerLog();
}

TEST_F(WindowE2E, AWrongPasswordEndsWithOne) {
    prepareHost("127.0.0.1:9");
    startHost();
    startViewer({"-addr", "127.0.0.1", "-pass", "wrong"});
    EXPECT_EQ(viewerExit(60s), 1) << viewerLog();
    EXPECT_NE(viewerLog().find("Подключиться не вышло: "), std::string::npos) << viewerLog();
}

// The console's remote-control window is the whole window: text copied on
// the host reaches the viewer's clipboard, and text copied on the viewer
// reaches the host's; its Quit ends the run with 0.
TEST_F(WindowE2E, TheConsoleWindowExchangesTheClipboardBothWays) {
    prepareHost("127.0.0.1:9");
    startHost();
    startViewer({"-addr", "127.0.0.1", "-pass", kPassword});
    const unsigned long win = viewerWindow("127.0.0.1");
    ASSERT_NE(win, 0u) << viewerLog();
    ASSERT_TRUE(waitForPattern(win, "remote-window-clipboard"));

    const auto arrives = [](const std::string& display, const std::string& text) {
        return waitFor([&] {
            return testing_support::XclipGet(display, "UTF8_STRING", 10s).value_or("") == text;
        });
    };
    {
        const std::string text = "с хоста: host → viewer";
        testing_support::XclipOffer offer(hostScreen_.name(), "UTF8_STRING", text);
        ASSERT_TRUE(offer.ok());
        EXPECT_TRUE(arrives(viewerScreen_.name(), text)) << viewerLog();
    }
    {
        const std::string text = "со зрителя: viewer → host";
        testing_support::XclipOffer offer(viewerScreen_.name(), "UTF8_STRING", text);
        ASSERT_TRUE(offer.ok());
        EXPECT_TRUE(arrives(hostScreen_.name(), text)) << viewerLog();
    }

    // Quit: the last button of the strip, at its right end.
    const Box g = geometry(win);
    const Shot strip = grabBox(*viewerX_, {g.x, g.y, g.w, kStrip});
    int right = -1;  // the rightmost dark pixel in the strip's middle row: the button's caption
    for (int x = strip.w - 1; x >= 0 && right < 0; --x) {
        const std::uint8_t* p = strip.at(x, kStrip / 2);
        if (std::max({p[0], p[1], p[2]}) < 90) right = x;
    }
    ASSERT_GT(right, 0);
    xdo("mousemove --sync " + std::to_string(g.x + right - 4) + " " +
        std::to_string(g.y + kStrip / 2));
    xdo("click 1");
    EXPECT_EQ(viewerExit(60s), 0) << viewerLog();
}

// By number through the relay: the host registered there, its discovery
// answers dropped, so the viewer can only go through the relay.
TEST_F(WindowE2E, ByNumberThroughTheRelay) {
    const std::string relay = "127.0.0.1:18890";
    const std::string id = prepareHost(relay);
    const std::string state = hostHome_ / "relay.state";
    { std::ofstream(state) << id << " 123456789\n"; }
    for (const auto& rule : std::vector<std::vector<std::string>>{
             {"ip", "rule", "add", "pref", "10", "ipproto", "udp", "sport", "8888", "blackhole"},
             {"ip", "rule", "add", "pref", "100", "lookup", "local"},
             {"ip", "rule", "del", "pref", "0"}}) {
        ASSERT_EQ(ns_.Command(NetnsPair::A, rule), 0) << rule[3] << " " << rule[4];
    }
    testing_support::RelayProcess relayProc(TEST_RELAY, {18890, state});
    ASSERT_TRUE(relayProc.Ok());
    {
        node::HostEnv env;  // the viewer's settings name the same relay
        env.Shared()->UseSettings(viewerHome_ / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Relay = relay;
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
    }
    startHost();
    ASSERT_TRUE(relayProc.Wait("registered " + id, 1, 60s)) << "the host never registered";
    startViewer({"-addr", "123 456 789", "-pass", kPassword});
    const unsigned long win = viewerWindow("");
    ASSERT_NE(win, 0u) << viewerLog();
    EXPECT_NE(viewerLog().find("Соединение установлено через посредника: "), std::string::npos)
        << viewerLog();
    EXPECT_TRUE(waitForPattern(win, "remote-window-e2e-relay"));
    askToClose(viewerScreen_.name(), win);
    EXPECT_EQ(viewerExit(60s), 0) << viewerLog();
}

// By number when that cannot work: no relay answers, then a relay that knows
// no host of that number. Both end with 1 and say why, each its own reason.
TEST_F(WindowE2E, ByNumberFailsWithoutRelayOrRegisteredHost) {
    const std::string relay = "127.0.0.1:18890";
    {
        node::HostEnv env;
        env.Shared()->UseSettings(viewerHome_ / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Relay = relay;
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
    }
    const auto attempt = [&] {
        std::ofstream(viewerHome_ / "viewer.log", std::ios::trunc).flush();
        startViewer({"-addr", "123 456 789", "-pass", kPassword});
        EXPECT_EQ(viewerExit(120s), 1) << viewerLog();
        const std::string log = viewerLog();
        const auto at = log.find("Подключиться не вышло: ");
        EXPECT_NE(at, std::string::npos) << log;
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    const std::string noRelay = attempt();

    testing_support::RelayProcess relayProc(TEST_RELAY, {18890, hostHome_ / "relay.state"});
    ASSERT_TRUE(relayProc.Ok());
    const std::string unknown = attempt();
    EXPECT_NE(noRelay.find("посредник недоступен"), std::string::npos) << noRelay;
    EXPECT_NE(unknown.find("компьютер не на связи"), std::string::npos) << unknown;
}

}  // namespace
