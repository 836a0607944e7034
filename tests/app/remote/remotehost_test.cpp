// The viewer session against the real command and screen services, in
// process on loopback: streams reopened for new parameters or after a break,
// the width check after a header, losses judged by the host's power notices
// with back-off and parking, the keep-alive and closing during a retry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/remote/remote.h"
#include "app/text/uilang.h"
#include "base/net.h"
#include "lang/lang.h"
#include "node/cmd/cmdharness.h"
#include "node/dial/hostconn.h"
#include "node/screen/screenfakes.h"
#include "node/screen/server.h"
#include "remotefakes.h"
#include "support/fakehost.h"
#include "support/hostconn.h"
#include "view/picture.h"

namespace {

using namespace std::chrono_literals;
using apptest::FakeUI;
using Line = apptest::FakeUI::Line;

// The command and screen services of one host identity; either service can
// be stopped and started again on its port, which its viewers see as a loss
// (or a broken stream) and a return.
class Host {
  public:
    Host() {
        EXPECT_TRUE(env.EnsureIdentity());
        screen.Display = display;
        screen.Open = fake.Opener();
        screen.Pointer = [] { return node::Point{0, 0}; };
        screen.Times.Capture = 20ms;
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        screenPort = (*ln)->Port();
        screenLn = std::move(*ln);
        // Each connection is served apart, so that a test can break the
        // streams open while the listener stays.
        screenThread = std::thread([this, l = screenLn.get()] {
            std::vector<std::thread> streams;
            for (;;) {
                auto c = l->Accept();
                if (!c) break;
                std::shared_ptr<base::Conn> conn(std::move(*c));
                {
                    std::lock_guard lock(mu);
                    open.push_back(conn);
                }
                streams.emplace_back(
                    [this, conn] { (void)screen.Shell().ServeConn(*conn, false); });
            }
            for (auto& t : streams)
                t.join();
        });
        StartCmd();
    }
    ~Host() {
        StopCmd();
        screenLn->Close();
        screen.Stop();
        BreakStreams();
        screenThread.join();
    }

    // Every stream open now breaks, as in a network break.
    void BreakStreams() {
        std::lock_guard lock(mu);
        for (auto& c : open)
            c->Close();
        open.clear();
    }

    void StartCmd() {
        cmd = std::make_unique<nodetest::CmdHost>(env);
        auto ln = base::Listen("tcp4", "127.0.0.1:" + std::to_string(cmdPort));
        ASSERT_TRUE(ln) << ln.error().Message();
        cmdPort = (*ln)->Port();
        cmdThread = std::thread([c = cmd.get(), l = std::move(*ln)]() mutable {
            (void)c->cmds.Shell().Serve(std::move(l));
        });
    }
    void StopCmd() {
        if (!cmd) return;
        cmd->cmds.Stop();
        cmdThread.join();
        cmd.reset();
    }

    node::LinkRoute Route() const {
        return {.Host = "127.0.0.1", .Ports = {.Cmd = cmdPort, .Screen = screenPort}};
    }
    static node::LinkTimes Times() { return {.Dial = 5s}; }
    // A viewer connection dialled like the program dials, over the LAN.
    std::shared_ptr<node::HostConn> Dial() {
        node::ListEntry e = testing_support::LoopbackEntry();
        node::DialOptions o;
        o.Ports = Route().Ports;
        o.Times = Times();
        auto d = node::DialEntry(e, "", o);
        EXPECT_TRUE(d.C) << (d.Err ? d.Err->Message() : "");
        return std::shared_ptr<node::HostConn>(std::move(d.C));
    }

    node::HostEnv env;
    std::shared_ptr<screentest::FakeDisplay> display =
        std::make_shared<screentest::FakeDisplay>(std::vector<node::Monitor>{
            {{0, 0, 1440, 900}, "A", true, 2.0}, {{1440, 0, 2806, 768}, "B", false, 1.0}});
    screentest::FakeScreen fake;
    node::ScreenService screen{env};
    std::unique_ptr<nodetest::CmdHost> cmd;
    int cmdPort = 0, screenPort = 0;

  private:
    std::unique_ptr<base::TcpListener> screenLn;
    std::mutex mu;  // guards open
    std::vector<std::shared_ptr<base::Conn>> open;
    std::thread screenThread, cmdThread;
};

// One viewer session with fake window, timers, clock and sound, its loops
// run on threads of the test, and a temporary address book.
class Rig {
  public:
    Rig() {
        app::registerLangs();
        lang::Set("en");
        char tmpl[] = "/tmp/remotehost_test.XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        opts.Book = node::LoadPeers((dir / "peers.json").string());
        opts.Timers = timers.Timers();
        opts.Sound = sound;
        opts.Now = clock.Fn();
        opts.Sleep = clock.Sleep(&sleeps);
    }
    ~Rig() {
        if (session) session->close();
        for (auto& t : loops)
            t.join();
        session.reset();
        std::filesystem::remove_all(dir);
    }

    app::remote& Open(std::shared_ptr<node::HostConn> c, int w = 1000, int h = 700) {
        conn = std::move(c);
        session = app::newRemote(conn, screen, "Zelmoran — test", 0, opts);
        session->resized(w, h);
        return *session;
    }
    void Run(void (app::remote::*loop)(app::screenUI&)) {
        loops.emplace_back([this, loop] { (session.get()->*loop)(ui); });
    }
    // Joins the loops that end by themselves.
    void Join() {
        for (auto& t : loops)
            t.join();
        loops.clear();
    }
    std::vector<std::chrono::nanoseconds> Sleeps() {
        std::lock_guard lock(clock.mu_);
        return sleeps;
    }

    std::filesystem::path dir;
    apptest::SharedClock clock;
    std::vector<std::chrono::nanoseconds> sleeps;
    apptest::TestTimers timers;
    std::shared_ptr<apptest::FakeSound> sound = std::make_shared<apptest::FakeSound>();
    std::shared_ptr<view::Screen> screen = std::make_shared<view::Screen>();
    app::RemoteOptions opts;
    FakeUI ui;
    std::shared_ptr<node::HostConn> conn;
    std::shared_ptr<app::remote> session;
    std::vector<std::thread> loops;
};

TEST(RemoteHost, StreamsReopen) {
    struct Case {
        const char* name;
        std::function<void(app::remote&, Host&)> cut;
        bool note;  // a break: the plain note and a pause before reopening
    };
    const Case cases[] = {
        {"quality chosen", [](app::remote& s, Host&) { s.chooseQuality(3); }, false},
        {"monitor chosen", [](app::remote& s, Host&) { s.chooseMonitor(1); }, false},
        {"network break", [](app::remote&, Host& h) { h.BreakStreams(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        Rig rig;
        auto& s = rig.Open(host.Dial());
        rig.Run(&app::remote::streamLoop);
        ASSERT_TRUE(rig.ui.WaitStatus({"Zelmoran — test · 1000×624 · monitor 1 of 2", false}))
            << testing::PrintToString(rig.ui.statuses);
        const auto opened = host.fake.Opened().size();
        c.cut(s, host);
        ASSERT_TRUE(rig.ui.Wait([&] { return rig.ui.monitorCalls >= 2; }));
        EXPECT_GT(host.fake.Opened().size(), opened);
        EXPECT_EQ(rig.ui.Shown({"The stream stopped, reconnecting…", false}), c.note);
        EXPECT_EQ(rig.Sleeps(), c.note ? std::vector<std::chrono::nanoseconds>{1s}
                                       : std::vector<std::chrono::nanoseconds>{});
    }
}

// Through the relay (an address off the LAN) the width is scaled, so a
// header can leave it off by an odd count: 9 pixels cut the stream, 8 keep it.
TEST(RemoteHost, WidthCheckAfterTheHeader) {
    struct Case {
        int w, h;
        int asked, want;
        bool cut;
    };
    const Case cases[] = {
        {900, 557, 765, 756, true},
        {902, 558, 766, 758, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Host host;
        Rig rig;
        nodetest::LogCapture log;
        rig.Open(
            node::HostConnForTests::Make(host.Route(), "203.0.113.7", host.env.HostIdentity()->ID,
                                         0, "", "", nullptr, host.Times()),
            c.w, c.h);
        rig.Run(&app::remote::streamLoop);
        ASSERT_TRUE(rig.ui.Wait([&] { return rig.ui.monitorCalls >= 1; }));
        const std::string reopen = base::Format(
            "Экран: кадр просили %d точек по ширине, а в окно ляжет %d — переоткрываем", c.asked,
            c.want);
        EXPECT_EQ(log.Has(reopen), c.cut);
        ASSERT_FALSE(host.fake.Opened().empty());
        EXPECT_EQ(host.fake.Opened().front().W, c.asked & ~1);  // the host keeps widths even
        if (c.cut) {
            // Reopened at once with the width worked out again, which then holds.
            ASSERT_TRUE(rig.ui.Wait([&] { return rig.ui.monitorCalls >= 2; }));
            EXPECT_EQ(host.fake.Opened().at(1).W, c.want & ~1);
            EXPECT_TRUE(rig.Sleeps().empty());
        }
    }
}

// The host's last power notice decides what a loss of the command
// connection means.
TEST(RemoteHost, LossesJudgedByPowerNotices) {
    app::registerLangs();  // before the expected texts are looked up
    lang::Set("en");
    struct Case {
        const char* name;
        std::vector<const char*> words;  // announced before the loss
        std::chrono::seconds later;      // between the notices and the loss
        std::string note;                // shown at the loss
        std::string parked;              // empty: the session keeps trying
    };
    const std::string lost = "Control lost, restoring…";
    const Case cases[] = {
        {"no notice", {}, 0s, lost, ""},
        // A stream broken meanwhile moves the fake clock by its 1 s pauses, so
        // the times stay clear of the 60 s and 600 s marks.
        {"sleep", {"sleep"}, 30s, "", app::powerParkedText("sleep")},
        {"sleep too long ago", {"sleep"}, 60s, lost, ""},
        {"shutdown", {"shutdown"}, 300s, "", app::powerParkedText("shutdown")},
        {"logoff", {"logoff"}, 0s, app::powerDownText("logoff"), ""},
        {"unknown word", {"reboot-ish"}, 0s, app::powerDownText("unknown"), ""},
        {"restart then cancel", {"restart", "cancel"}, 0s, lost, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        Rig rig;
        nodetest::LogCapture log;
        rig.Open(host.Dial());
        rig.Run(&app::remote::noticeLoop);
        rig.Run(&app::remote::streamLoop);
        ASSERT_TRUE(rig.ui.Wait([&] { return rig.ui.monitorCalls >= 1; }));
        std::size_t heard = 0;
        for (const char* w : c.words) {
            host.cmd->cmds.AnnouncePower(w, "remote", false);
            ASSERT_TRUE(log.Wait("Питание: тот компьютер сообщил", ++heard));
        }
        rig.clock.Advance(c.later);
        host.StopCmd();
        if (!c.parked.empty()) {
            ASSERT_TRUE(rig.ui.WaitStatus({c.parked, true}));
            rig.Join();  // both loops end by themselves
            EXPECT_GE(rig.sound->stops.load(), 1);
            EXPECT_FALSE(rig.ui.Shown({lost, true}));
            continue;
        }
        ASSERT_TRUE(rig.ui.Wait([&] {
            return std::find(rig.ui.statuses.begin(), rig.ui.statuses.end(), Line{c.note, true}) !=
                   rig.ui.statuses.end();
        }));
        EXPECT_GE(rig.ui.forgets, 1);
        // A return is "Control restored" for 5 s, then the description.
        ASSERT_TRUE(log.Wait("Пульт: восстановить не вышло"));
        host.StartCmd();
        ASSERT_TRUE(rig.ui.WaitStatus({"Control restored", false}));
        rig.timers.Advance(5s);
        EXPECT_EQ(rig.ui.Last().text.rfind("Zelmoran — test · ", 0), 0u) << rig.ui.Last().text;
    }
}

// "restart" waits for the host 1, 2, 3, 4, 5, 5, … s apart and gives up
// 900 s after the loss; with "restart" cancelled it never gives up.
TEST(RemoteHost, BackOffAndGivingUp) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "restart");
        Host host;
        Rig rig;
        apptest::TimedLog log(rig.clock);
        rig.Open(host.Dial());
        rig.Run(&app::remote::noticeLoop);
        host.cmd->cmds.AnnouncePower("restart", "remote", false);
        ASSERT_TRUE(log.Wait("Питание: тот компьютер сообщил"));
        if (cancelled) {
            host.cmd->cmds.AnnouncePower("cancel", "remote", false);
            ASSERT_TRUE(log.Wait("Питание: тот компьютер сообщил", 2));
        }
        host.StopCmd();
        const auto loss = log.Wait("Пульт: управление потеряно");
        ASSERT_TRUE(loss);
        std::vector<node::Time> attempts;
        for (std::size_t n = 1; n <= 7; ++n) {
            auto a = log.Wait("Пульт: восстановить не вышло", n);
            ASSERT_TRUE(a);
            attempts.push_back(a->at);
        }
        std::vector<std::int64_t> gaps;
        node::Time prev = loss->at;
        for (auto t : attempts) {
            gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - prev).count());
            prev = t;
        }
        EXPECT_EQ(gaps, (std::vector<std::int64_t>{1000, 2000, 3000, 4000, 5000, 5000, 5000}));
        if (!cancelled) {
            ASSERT_TRUE(rig.ui.WaitStatus({app::powerParkedText("noreturn"), true}));
            EXPECT_TRUE(rig.ui.Shown({app::powerDownText("restart"), true}));
            const auto parked = log.Wait("Питание: noreturn — автоподключение остановлено");
            ASSERT_TRUE(parked);
            const auto after = parked->at - loss->at;
            EXPECT_GE(after, 900s);
            EXPECT_LT(after, 906s);
            rig.Join();
        } else {
            // Past the 900 s mark it still tries.
            const auto late = log.Wait("Пульт: восстановить не вышло", 185);
            ASSERT_TRUE(late);
            EXPECT_GT(late->at - loss->at, 900s);
            EXPECT_FALSE(log.Has("Питание: noreturn"));
            EXPECT_TRUE(rig.ui.Shown({"Control lost, restoring…", true}));
        }
    }
}

// Closing during a retry wait ends the notice loop (its waits last 200 ms
// at most), and the keep-alive goes on after parking.
TEST(RemoteHost, CloseDuringRetryAndKeepAliveAfterParking) {
    {
        Host host;
        Rig rig;
        rig.opts.Sleep = nullptr;  // real waits, woken by closing
        rig.opts.Now = node::SteadyNow;
        rig.opts.Times.RetryStep = 1h;
        rig.Open(host.Dial());
        rig.Run(&app::remote::noticeLoop);
        host.StopCmd();
        ASSERT_TRUE(rig.ui.WaitStatus({"Control lost, restoring…", true}));
        rig.session->close();
        rig.Join();  // would hang for an hour if the wait ignored closing
        EXPECT_TRUE(rig.session->done());
    }
    {
        std::mutex mu;
        std::condition_variable cv;
        int states = 0;
        testing_support::FakeHost host;
        host.Listen(node::HostService::Cmd, [&](base::Conn& c) {
            base::LineReader in(c, 4096);
            while (auto line = in.Next()) {
                if (*line == R"({"t":"state"})") {
                    std::lock_guard lock(mu);
                    ++states;
                    cv.notify_all();
                }
            }
        });
        node::DialOptions o;
        o.Ports = host.Ports();
        auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
        ASSERT_TRUE(d.C);
        Rig rig;
        rig.opts.Times.KeepAliveEvery = 5ms;
        auto& s = rig.Open(std::shared_ptr<node::HostConn>(std::move(d.C)));
        s.park(rig.ui);
        EXPECT_EQ(rig.ui.Last(), (Line{app::powerParkedText(""), true}));
        rig.loops.emplace_back([&s] { s.keepAlive(); });
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return states >= 3; }));
    }
}

}  // namespace
