// The whole command service on the real back-ends: a viewer over loopback
// sends command lines, and an X client of the test's own watches what
// arrives on a private Xvfb with two monitors.

// GoogleTest before Xlib, whose macros (None, Status) clash with it.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/net.h"
#include "host/logindpower.h"
#include "host/x11display.h"
#include "host/x11input.h"
#include "node/cmd/proto.h"
#include "node/cmd/server.h"
#include "node/dial/link.h"
#include "node/hostenv.h"
#include "proto/identity.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "host/xtool.h"
#include "host/xwatch.h"

namespace {

using namespace std::chrono_literals;
using hosttest::XEv;
using Argv = std::vector<std::string>;

// Power commands are recorded, never run.
struct PowerRunner {
    // Guards the two members below: the service calls the function away from the test's thread,
    // while the test reads the calls and changes the answer.
    std::mutex mu;
    std::vector<Argv> calls;
    // Given to every command until a test replaces it; it starts as a success with no output.
    base::Result<std::string> answer = std::string();

    base::RunFunc Func() {
        return [this](const Argv& argv, std::chrono::milliseconds) {
            std::lock_guard l(mu);
            calls.push_back(argv);
            return answer;
        };
    }
};

// Command lines as any viewer may write them, our own one's commands and
// those only other viewers send ("move", "click", "key", "power").
base::Json cmd(std::string t) {
    base::Json c = base::Json::object();
    c["t"] = std::move(t);
    return c;
}
// fx and fy are fractions of the chosen monitor's width and height, and mon is its index, with -1
// for the whole desktop.
base::Json moveto(std::int64_t mon, double fx, double fy) {
    base::Json c = cmd("moveto");
    c["fx"] = fx;
    c["fy"] = fy;
    c["mon"] = mon;
    return c;
}
// A step in pixels from where the pointer is, not a position.
base::Json move(int x, int y) {
    base::Json c = cmd("move");
    c["x"] = x;
    c["y"] = y;
    return c;
}
// What k means depends on t: a key name for "key", "keydown" and "keyup", an action such as "lock"
// for "power".
base::Json withK(std::string t, std::string k) {
    base::Json c = cmd(std::move(t));
    c["k"] = std::move(k);
    return c;
}
// For "click", b may also be "double". A click sent without b is a left click, which the Ctrl test
// relies on.
base::Json withB(std::string t, std::string b) {
    base::Json c = cmd(std::move(t));
    c["b"] = std::move(b);
    return c;
}
base::Json text(std::string s) {
    base::Json c = cmd("text");
    c["s"] = std::move(s);
    return c;
}
base::Json scroll(int d) {
    base::Json c = cmd("scroll");
    c["d"] = d;
    return c;
}

// Each test gets its own X server, service and viewer. It sends lines over the loopback link,
// waits for a reply, and then compares what the service says with what the X server itself shows
// to the watcher.
class CommandsOnXvfb : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so it must cope with a
    // viewer or a thread that was never made.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        // The tests count on A being 1000x700 at 0,0 and B being 920x1080 at 1000,0, which leaves
        // no monitor below A.
        ASSERT_TRUE(hosttest::SetTwoMonitors(server.name()));
        watch = std::make_unique<hosttest::XWatch>(server.name());
        ASSERT_TRUE(watch->ok());

        auto in = host::X11Input::Open({.DisplayName = server.name()});
        ASSERT_TRUE(in) << in.error().Message();
        auto disp = host::X11Display::Open({.DisplayName = server.name()});
        ASSERT_TRUE(disp) << disp.error().Message();
        cmds.Input = std::shared_ptr<node::Input>(std::move(*in));
        cmds.Display = std::shared_ptr<node::Display>(std::move(*disp));
        cmds.Power =
            std::make_shared<host::LogindPower>(host::LogindPower::Options{.Run = runner.Func()});
        cmds.Times.StatePoll = 1h;  // no state pushes (and delivery probes) of their own

        ASSERT_TRUE(env.EnsureIdentity());
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        ASSERT_TRUE(ln);
        // Port 0 let the system choose a free port. The number is read now because the listener
        // moves into the thread next.
        const int port = (*ln)->Port();
        // Serve stays on this thread until TearDown stops the service. The lambda is mutable
        // because a captured listener would otherwise be const and could not be moved out.
        serving = std::thread(
            [this, l = std::move(*ln)]() mutable { (void)cmds.Shell().Serve(std::move(l)); });

        auto sc =
            link.Open({.Host = "127.0.0.1", .Ports = {.Cmd = port}}, node::HostService::Cmd, "");
        ASSERT_TRUE(sc) << sc.error().Message();
        viewer = std::move(*sc);
        lines.emplace(*viewer, node::CmdLines());
        // Drops the events gathered during the setup, so that a test sees only what its own
        // commands caused.
        watch->Take();
    }

    // The order matters: the join would wait for ever without Stop before it, and destroying a
    // thread that was not joined ends the process.
    void TearDown() override {
        if (viewer) viewer->Close();
        cmds.Stop();
        if (serving.joinable()) serving.join();
    }

    // One JSON object per line, ended by the newline. A failed ASSERT leaves only this helper; the
    // test itself goes on.
    void Send(const base::Json& c) {
        ASSERT_TRUE(base::WriteText(*viewer, base::DumpJson(c) + "\n"));
    }

    // Lines up to the next of type t (commands run in order, so a reply
    // means everything sent before it has been done).
    std::vector<node::StateMsg> Until(const std::string& t) {
        std::vector<node::StateMsg> got;
        // Set once before the loop, so it limits the whole wait and not each line.
        viewer->SetReadDeadline(base::After(10s));
        for (;;) {
            auto l = lines->Next();
            // The function returns a value, so it cannot use ASSERT. After a failure it returns
            // what came so far: the list may be empty, or its last line may be of another type.
            EXPECT_TRUE(l) << (l ? "" : l.error().Message());
            if (!l) return got;
            auto m = node::DecodeStateMsg(*l);
            EXPECT_TRUE(m);
            if (!m) return got;
            got.push_back(*m);
            if (m->T == t) return got;
        }
    }

    // Sends the commands, then "cursor", and returns the cursor reply.
    node::StateMsg Run(const std::vector<base::Json>& cs) {
        for (const auto& c : cs)
            Send(c);
        Send(cmd("cursor"));
        auto got = Until("cursor");
        // back() on an empty list would be undefined; Until has already recorded the failure by
        // then.
        return got.empty() ? node::StateMsg{} : got.back();
    }

    std::vector<XEv> ofType(const std::vector<XEv>& evs, int type) {
        std::vector<XEv> out;
        for (const XEv& e : evs) {
            if (e.type == type) out.push_back(e);
        }
        return out;
    }

    // The order of the members sets their lifetimes. The server is destroyed after everything
    // connected to it, the runner after the service that holds its function, and the line reader
    // before the connection it reads.
    testing_support::TempHome home;
    testing_support::Xvfb server;
    std::unique_ptr<hosttest::XWatch> watch;
    PowerRunner runner;
    node::HostEnv env;
    node::Commands cmds{env};
    std::thread serving;
    node::Link link;
    std::unique_ptr<node::LinkConn> viewer;  // from link, which outlives it
    std::optional<base::LineReader> lines;
};

// Monitor 1 spans x from 1000 to 1920, so 0.5 gives 1000 + 460 = 1460. A fraction of 1 would give
// 1920, which is already outside, and lands on 1919. Monitor -1 takes the middle of the full
// 1920x1080.
TEST_F(CommandsOnXvfb, MovetoLandsOnThePixelOfTheChosenMonitor) {
    struct Case {
        std::int64_t mon;
        double fx, fy;
        int x, y;
    } cases[] = {
        {0, 0.5, 0.5, 500, 350}, {1, 0.5, 0.25, 1460, 270}, {1, 1, 1, 1919, 1079},
        {0, 0, 0, 0, 0},         {-1, 0.5, 0.5, 960, 540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mon << " " << c.fx << "," << c.fy);
        auto reply = Run({moveto(c.mon, c.fx, c.fy)});
        auto p = watch->Query();
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(reply.CX, c.x);
        EXPECT_EQ(reply.CY, c.y);
        EXPECT_FALSE(reply.Blocked);
    }
}

TEST_F(CommandsOnXvfb, MovePastAnEdgeStopsOnePixelInside) {
    Run({moveto(0, 0.5, 0.5)});
    Run({move(0, 5000)});  // below A is no monitor
    auto p = watch->Query();
    EXPECT_EQ(p.x, 500);
    EXPECT_EQ(p.y, 699);
    Run({moveto(1, 0.5, 0.5)});
    // Each axis is limited on its own: 1460 + 9000 stops at 1919, and 540 - 9000 stops at 0.
    Run({move(9000, -9000)});
    p = watch->Query();
    EXPECT_EQ(p.x, 1919);
    EXPECT_EQ(p.y, 0);
}

TEST_F(CommandsOnXvfb, TheLargestStepsStopAtTheEdgesAndTheHostGoesOn) {
    constexpr int kMax = std::numeric_limits<std::int32_t>::max();
    constexpr int kMin = std::numeric_limits<std::int32_t>::min();
    // Shift stays down through all the steps, so its release at the end shows that the service
    // still carries out commands.
    Run({moveto(1, 0.5, 0.5), withK("keydown", "shift")});
    // 1460 + 2147483647 does not fit in 32 bits, so a plain int sum would overflow before it could
    // be limited.
    auto reply = Run({move(kMax, 0)});
    EXPECT_EQ(watch->Query().x, 1919);
    EXPECT_EQ(reply.CX, 1919);
    EXPECT_EQ(reply.CY, 540);
    reply = Run({move(kMin, kMin)});
    // The target is on no monitor, so the pointer stays on the one it was on: x stops at B's left
    // edge, 1000, and not at 0 on A.
    EXPECT_EQ(reply.CX, 1000);
    EXPECT_EQ(reply.CY, 0);
    reply = Run({move(kMax, kMax), withK("keyup", "shift")});
    EXPECT_EQ(reply.CX, 1919);
    EXPECT_EQ(reply.CY, 1079);
    EXPECT_FALSE(watch->AnyKeyDown());
}

TEST_F(CommandsOnXvfb, CtrlHeldClickArrivesWithControlMask) {
    Run({moveto(0, 0.5, 0.5), withK("keydown", "ctrl"), cmd("click"), withK("keyup", "ctrl"),
         withB("click", "right")});
    auto presses = ofType(watch->Take(), ButtonPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].button, 1u);
    // An X event's state holds the modifiers that were down just before it, so the second click,
    // sent after the key was released, must not carry Control.
    EXPECT_NE(presses[0].state & ControlMask, 0u);
    EXPECT_EQ(presses[1].button, 3u);
    EXPECT_EQ(presses[1].state & ControlMask, 0u);
}

TEST_F(CommandsOnXvfb, DoubleClickIsTwoLeftClicksInARow) {
    // X clients count the clicks themselves from the events' times.
    Run({moveto(0, 0.5, 0.5), withB("click", "double")});
    auto evs = watch->Take();
    std::vector<std::pair<int, unsigned>> got;
    for (const XEv& e : evs) {
        // Presses and releases go into one list, so their order is checked too; the motion caused
        // by moveto is left out.
        if (e.type == ButtonPress || e.type == ButtonRelease) got.emplace_back(e.type, e.button);
    }
    const std::vector<std::pair<int, unsigned>> want{
        {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 1}, {ButtonRelease, 1}};
    EXPECT_EQ(got, want);
}

// X gives a Unicode character the keysym 0x01000000 plus its code point, so U+0301 becomes
// 0x01000301.
KeySym uni(char32_t c) {
    return 0x01000000 | c;
}

TEST_F(CommandsOnXvfb, KeysChordsAndTextArriveAsKeysyms) {
    Run({withK("key", "enter"), withK("key", "f5"), withK("key", "alttab"), withK("key", "volup"),
         text("Мир, e\u0301!")});
    // Only presses, in order. "alttab" is Alt and then Tab. The capital М comes as a keysym of its
    // own with no Shift before it, while "!" is Shift and then the key. The accent is not merged
    // with its "e" but follows as a second keysym.
    const std::vector<KeySym> want{
        XK_Return, XK_F5,      XK_Alt_L,   XK_Tab,   XF86XK_AudioRaiseVolume,
        uni(U'М'), uni(U'и'),  uni(U'р'),  XK_comma, XK_space,
        XK_e,      uni(0x301), XK_Shift_L, XK_exclam};
    EXPECT_EQ(watch->PressedSyms(), want);
    EXPECT_FALSE(watch->AnyKeyDown());
}

TEST_F(CommandsOnXvfb, UnknownKeyIsRefused) {
    // Key names are case-sensitive: "f5" works in the test above, "F5" does not exist.
    Send(withK("key", "F5"));
    auto got = Until("error");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().Error, "клавиши \"F5\" на этой машине нет");
    EXPECT_TRUE(ofType(watch->Take(), KeyPress).empty());
}

TEST_F(CommandsOnXvfb, ScrollSendsWheelButtons) {
    Run({moveto(0, 0.5, 0.5), scroll(2), scroll(-1)});
    std::vector<unsigned> buttons;
    for (const XEv& e : ofType(watch->Take(), ButtonPress))
        buttons.push_back(e.button);
    // By X convention a wheel step is a click of button 4 (up) or 5 (down), so 2 gives two clicks
    // of 4 and -1 gives one of 5.
    EXPECT_EQ(buttons, (std::vector<unsigned>{4, 4, 5}));
}

TEST_F(CommandsOnXvfb, ButtonHeldByAViewerThatLeavesIsReleased) {
    Run({moveto(0, 0.5, 0.5), withB("press", "right")});
    // Without this check the wait below would also pass if the button had never gone down.
    EXPECT_NE(watch->Query().mask & Button3Mask, 0u);
    viewer->Close();
    bool released = false;
    // No reply announces the release, since the viewer is gone, so the server is polled for up to
    // 200 x 10 ms = 2 s.
    for (int i = 0; i < 200 && !released; ++i) {
        std::this_thread::sleep_for(10ms);
        released = (watch->Query().mask & Button3Mask) == 0;
    }
    EXPECT_TRUE(released);
}

TEST_F(CommandsOnXvfb, PowerGoesThroughTheRunner) {
    Send(withK("power", "lock"));
    // Sends only "cursor"; its reply shows that the lock command is done before the calls are
    // read.
    Run({});
    {
        // The block frees the mutex before the next command. Held across Until, it would block the
        // runner and no error line could arrive.
        std::lock_guard l(runner.mu);
        EXPECT_EQ(runner.calls, (std::vector<Argv>{{"loginctl", "lock-session", "auto"}}));
        runner.calls.clear();
        runner.answer = base::Fail(base::Error("systemctl: exit status 1 (Access denied)"));
    }
    Send(withK("power", "sleep"));
    auto got = Until("error");
    ASSERT_FALSE(got.empty());
    // Two layers add their words: the service names the action, and LogindPower says what failed
    // and quotes the program.
    EXPECT_EQ(got.back().Error,
              "не вышло (sleep): усыпить не вышло: systemctl: exit status 1 (Access denied)");
    std::lock_guard l(runner.mu);
    EXPECT_EQ(runner.calls, (std::vector<Argv>{{"systemctl", "suspend", "--no-ask-password"}}));
}

}  // namespace
