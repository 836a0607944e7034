// The viewer session without a host: stream parameters, local addresses, the
// opening frame, status notes, notices that need no network, view controls
// and the memory of view and window place in a real address book file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/remote/remote.h"
#include "app/remote/remoteframe.h"
#include "app/text/uilang.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "node/dial/route.h"
#include "node/files/client.h"
#include "node/screen/streamclient.h"
#include "remotefakes.h"
#include "support/hostconn.h"

namespace {

using namespace std::chrono_literals;
using apptest::FakeUI;
using Line = apptest::FakeUI::Line;

// A notice of type t with the fields fill sets.
node::Notice Note(std::string t, const std::function<void(node::Notice&)>& fill = {}) {
    node::Notice n;
    n.T = std::move(t);
    if (fill) fill(n);
    return n;
}

TEST(RemoteRules, StreamParameters) {
    struct Case {
        std::int64_t preset;
        bool lan;
        int fit;
        int w, q, fps, cpu;
    };
    const Case cases[] = {
        {0, true, 1000, 1000, 90, 20, 40},   // LAN: full width, quality raised to 90
        {3, true, 1001, 1001, 92, 60, 100},  // a quality above 90 stays
        {1, false, 1000, 850, 70, 45, 80},   // through the relay: scaled
        {2, false, 1000, 1000, 82, 60, 90},
        {1, false, 0, 1360, 70, 45, 80},    // no area size yet: 1600 assumed
        {1, false, -4, 1360, 70, 45, 80},   //
        {0, false, 400, 320, 55, 20, 40},   // 240 raised to 320
        {1, false, 999, 849, 70, 45, 80},   // truncated
        {9, false, 1000, 850, 70, 45, 80},  // an index outside the table: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset << " lan=" << c.lan << " fit=" << c.fit);
        const auto r = app::wantQuality(c.preset, c.lan, c.fit);
        EXPECT_EQ(r.W, c.w);
        EXPECT_EQ(r.Q, c.q);
        EXPECT_EQ(r.FPS, c.fps);
        EXPECT_EQ(r.CPU, c.cpu);
    }
}

TEST(RemoteRules, LocalAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.5:8889", true},
        {"10.1.2.3", true},
        {"172.16.0.1:8889", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"127.0.0.1:8889", true},
        {"169.254.3.4", true},
        {"8.8.8.8:8889", false},
        {"", false},
        {"[fe80::1%eth0]:8889", true},
        {"[fd00::5]:8889", true},
        {"::1", true},
        {"[2001:db8::1]:8889", false},
        {"::ffff:192.168.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"host.example:8889", false},
        {"[::1", false},
    };
    for (const auto& [addr, lan] : cases) {
        EXPECT_EQ(node::LanAddr(addr), lan) << addr;
    }
}

TEST(RemoteRules, OpeningFrame) {
    const base::Rect laptop{0, 0, 1440, 875};
    const base::Rect side{1440, 0, 3360, 1050};
    struct Case {
        const char* name;
        node::WinPlace saved;
        std::vector<base::Rect> screens;
        app::OpenFrame want;
    };
    const app::OpenFrame centre{true, {0, 0, 1200, 800}};
    const Case cases[] = {
        {"too large: shrunk and moved in", {100, 50, 1600, 1000}, {laptop}, {false, laptop}},
        {"hanging over the edge: moved in",
         {1000, 500, 800, 600},
         {laptop},
         {false, {640, 275, 1440, 875}}},
        {"overlap 200 wide: centred", {1240, 100, 800, 600}, {laptop}, centre},
        {"overlap exactly 240 by 120: used",
         {1200, 755, 800, 600},
         {laptop},
         {false, {640, 275, 1440, 875}}},
        {"overlap 119 high: centred", {100, 756, 800, 600}, {laptop}, centre},
        {"no size saved: centred", {100, 100, 0, 600}, {laptop}, centre},
        {"no screens: centred", {100, 100, 800, 600}, {}, centre},
        {"the screen it overlaps most",
         {1300, 100, 800, 600},
         {laptop, side},
         {false, {1440, 100, 2240, 700}}},
        {"inside: unchanged", {10, 20, 800, 600}, {laptop, side}, {false, {10, 20, 810, 620}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::openFrame(c.saved, c.screens, 1200, 800), c.want);
    }
}

class RemoteSession : public ::testing::Test {
  protected:
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
        char tmpl[] = "/tmp/remote_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        book = node::LoadPeers((dir / "peers.json").string());
    }
    void TearDown() override {
        session.reset();
        std::filesystem::remove_all(dir);
    }

    // A session for a host with ID "ID1" at addr, without a command
    // connection (nothing here needs one).
    app::remote& Open(const std::string& addr = "192.168.1.5") {
        conn = std::shared_ptr<node::HostConn>(node::HostConnForTests::Make(
            {.Host = "192.168.1.5"}, addr, "ID1", 0, "Кухня", "", nullptr));
        app::RemoteOptions o;
        o.Timers = timers.Timers();
        o.Book = book;
        o.Sound = sound;
        session = app::newRemote(conn, nullptr, "Zelmoran — Кухня", 0, o);
        return *session;
    }
    std::string File() {
        std::ifstream in(dir / "peers.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The file's inode: the book saves by renaming a new file over it, so an
    // unchanged inode means no write.
    ino_t Inode() {
        struct stat st {};
        return ::stat((dir / "peers.json").c_str(), &st) == 0 ? st.st_ino : 0;
    }
    void Header(app::remote& s, std::int64_t mons, std::int64_t mon, int w, int h) {
        node::StreamHdr hdr;
        hdr.Mons = mons;
        hdr.Mon = mon;
        hdr.W = w;
        hdr.H = h;
        hdr.NW = w;
        hdr.NH = h;
        hdr.Codec = "jpeg";
        s.gotHeaderForTests(ui, hdr);
    }

    std::filesystem::path dir;
    std::shared_ptr<node::Book> book;
    apptest::TestTimers timers;
    std::shared_ptr<apptest::FakeSound> sound = std::make_shared<apptest::FakeSound>();
    std::shared_ptr<node::HostConn> conn;
    FakeUI ui;
    std::shared_ptr<app::remote> session;
};

TEST_F(RemoteSession, NotesAndStatusLine) {
    auto& s = Open();
    EXPECT_EQ(s.statusLineForTests(), std::make_pair(std::string("Connecting…"), false));

    // A timed note, replaced early: the first note's timer clears nothing.
    s.say(ui, "first", true);
    EXPECT_EQ(ui.Last(), (Line{"first", true}));
    timers.Advance(3s);
    s.say(ui, "second", false);
    timers.Advance(2s);
    EXPECT_EQ(s.statusLineForTests(), std::make_pair(std::string("second"), false));
    timers.Advance(3s);
    EXPECT_EQ(ui.Last(), (Line{"Connected", false}));

    // "blocked" outranks a sticky note and gives it back when it ends.
    s.setNote(ui, "sticky", false);
    node::Notice state = Note("state", [](auto& n) { n.Blocked = true; });
    s.notice(ui, state);
    const Line blocked{lang::T("remote.status.blocked"), true};
    EXPECT_EQ(ui.Last(), blocked);
    state.Blocked = false;
    s.notice(ui, state);
    EXPECT_EQ(ui.Last(), (Line{"sticky", false}));

    // An error notice without a text changes nothing; with one it warns.
    const auto shown = ui.statuses.size();
    s.notice(ui, Note("error"));
    EXPECT_EQ(ui.statuses.size(), shown);
    EXPECT_EQ(s.statusLineForTests().first, "sticky");
    s.notice(ui, Note("error", [](auto& n) { n.Error = "нельзя"; }));
    EXPECT_EQ(ui.Last(), (Line{"нельзя", true}));

    // The description follows the header; a header clears any note.
    Header(s, 3, 1, 1280, 800);
    EXPECT_EQ(ui.Last(), (Line{"Zelmoran — Кухня · 1280×800 · monitor 2 of 3", false}));
    EXPECT_EQ(ui.labels, app::monitorLabels(3));
    EXPECT_EQ(ui.selected, 1);
    timers.Advance(5s);  // the error note's timer finds the header's change
    EXPECT_EQ(s.statusLineForTests().first, "Zelmoran — Кухня · 1280×800 · monitor 2 of 3");
    Header(s, 3, -1, 1280, 800);
    EXPECT_EQ(ui.selected, 3);
    EXPECT_EQ(s.statusLineForTests().first, "Zelmoran — Кухня · 1280×800 · all screens at once");
}

TEST(RemoteRules, PowerAndMonitorTexts) {
    app::registerLangs();
    lang::Set("en");
    const std::pair<const char*, const char*> down[] = {
        {"logoff", "Signing out — reconnecting in the new session"},
        {"restart", "The computer is restarting — reconnecting when it is back"},
        {"unknown", "The computer is shutting down or restarting — reconnecting if it comes back"},
        {"sleep", "Control lost, restoring…"},
        {"", "Control lost, restoring…"},
    };
    for (auto [why, text] : down)
        EXPECT_EQ(app::powerDownText(why), text) << why;
    const std::pair<const char*, const char*> parked[] = {
        {"sleep", "The computer is asleep. Wake it from the computer list and connect again"},
        {"noreturn", "The computer has not come back. Try connecting again from the computer list"},
        {"shutdown",
         "The computer is switched off. Wake it from the computer list and connect again"},
    };
    for (auto [why, text] : parked)
        EXPECT_EQ(app::powerParkedText(why), text) << why;
    EXPECT_EQ(app::monitorPhrase(1, 3), "monitor 2 of 3");
    EXPECT_EQ(app::monitorPhrase(-1, 3), "all screens at once");
    EXPECT_EQ(app::monitorPhrase(3, 3), "all screens at once");
}

TEST_F(RemoteSession, StateNoticeRemembersANewIdentityOnce) {
    auto& s = Open();
    const node::Notice renamed = Note("state", [](auto& n) {
        n.Name = "Зал";
        n.Num = 123456789;
    });
    s.notice(ui, renamed);
    EXPECT_EQ(conn->Name(), "Зал");
    EXPECT_EQ(conn->Number(), 123456789);
    auto p = book->Get("ID1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Name, "Зал");
    EXPECT_EQ(p->Number, 123456789);

    // The same identity again, or no name at all: the file is not rewritten.
    const std::string before = File();
    const ino_t inode = Inode();
    s.notice(ui, renamed);
    s.notice(ui, Note("state", [](auto& n) { n.Num = 5; }));
    s.notice(ui, Note("state", [](auto& n) { n.Name = "Зал"; }));
    EXPECT_EQ(File(), before);
    EXPECT_EQ(Inode(), inode);
    EXPECT_EQ(conn->Number(), 123456789);

    // A new number alone under the same name is news.
    s.notice(ui, Note("state", [](auto& n) {
                 n.Name = "Зал";
                 n.Num = 7;
             }));
    EXPECT_EQ(book->Get("ID1")->Number, 7);
}

TEST_F(RemoteSession, RestoresTheViewFromTheBook) {
    struct Case {
        const char* quality;
        double zoom;
        bool muted;
        std::int64_t wantQuality, wantZoomIndex;
    };
    const Case cases[] = {
        {"Чётко", 2.0, true, 2, 3},
        {"Нечто", 1.25, false, 1, 0},  // unknown name: "usual"; a factor off the table
        {"", 0, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        book->RememberView("ID1", c.quality, c.zoom, c.muted);
        book->RememberWindow("ID1", {10, 20, 800, 600, true});
        auto& s = Open();
        const auto v = s.view();
        EXPECT_EQ(v.Quality, c.wantQuality);
        EXPECT_EQ(v.Zoom, c.zoom);
        EXPECT_EQ(static_cast<std::int64_t>(view::ZoomIndex(v.Zoom)), c.wantZoomIndex);
        EXPECT_EQ(v.Muted, c.muted);
        EXPECT_TRUE(v.SysKeys);
        EXPECT_EQ(v.Win, (node::WinPlace{10, 20, 800, 600, true}));
        session.reset();
    }
}

TEST_F(RemoteSession, ViewChangesAreWritten) {
    book->RememberView("ID1", "Нечто", 0, true);
    auto& s = Open();

    // Sound on fails: the button says on, the warning carries the error, and
    // the book keeps "not muted" and the default preset's name.
    sound->fail = base::Error("нет устройства");
    s.toggleSound(ui);
    EXPECT_EQ(ui.sound, "Sound on");
    EXPECT_EQ(ui.Last(), (Line{"Sound did not start: нет устройства", true}));
    EXPECT_EQ(sound->starts, 1);
    auto p = book->Get("ID1");
    EXPECT_FALSE(p->Muted);
    EXPECT_EQ(p->Quality, "Обычно");

    s.toggleSound(ui);
    EXPECT_EQ(ui.sound, "Sound off");
    EXPECT_EQ(ui.Last(), (Line{"Sound turned off", false}));
    EXPECT_EQ(sound->stops, 1);
    EXPECT_TRUE(book->Get("ID1")->Muted);

    s.chooseQuality(3);
    EXPECT_EQ(book->Get("ID1")->Quality, "Максимум");
    s.chooseQuality(4);  // outside the table: ignored
    EXPECT_EQ(s.view().Quality, 3);

    // Zoom from the pop-up is written by a saver; the same level again
    // writes nothing.
    s.chooseZoom(ui, 3);
    EXPECT_EQ(ui.zoom, 3);
    s.close();  // waits for the savers
    EXPECT_EQ(book->Get("ID1")->Zoom, 2.0);
    const ino_t inode = Inode();
    s.chooseZoom(ui, 3);
    s.saveView();
    EXPECT_EQ(Inode(), inode);
}

// The two ways switching sound on can fail before any link runs, told in
// the window's language.
TEST_F(RemoteSession, SoundFailuresAreSentences) {
    for (const char* code : {"en", "ru"}) {
        SCOPED_TRACE(code);
        lang::Set(code);
        {
            // This program has no sound link.
            app::RemoteOptions o;
            o.Timers = timers.Timers();
            auto s = app::newRemote(nullptr, nullptr, "t", 0, o);
            s->toggleSound(ui);  // starts muted off, so this mutes
            s->toggleSound(ui);
            EXPECT_EQ(ui.sound, app::soundTitle(false));
            EXPECT_EQ(ui.Last(), (Line{lang::T("remote.sound.unsupported"), true}));
            s->close();
        }
        {
            // The session's connection is gone.
            app::RemoteOptions o;
            o.Timers = timers.Timers();
            o.Sound = sound;
            auto s = app::newRemote(nullptr, nullptr, "t", 0, o);
            s->toggleSound(ui);
            s->toggleSound(ui);
            EXPECT_EQ(ui.Last(), (Line{std::string(code) == "en"
                                           ? "Sound did not start: no connection to that computer"
                                           : "Звук не запустился: нет соединения с тем компьютером",
                                       true}));
            EXPECT_EQ(sound->starts, 0);
            s->close();
        }
    }
    lang::Set("en");
}

TEST_F(RemoteSession, WindowPlaceIsWrittenOnceItRests) {
    auto& s = Open();
    s.rememberPlace(10, 10, 800, 600, false);
    timers.Advance(500ms);
    s.rememberPlace(20, 10, 800, 600, false);
    timers.Advance(500ms);
    s.rememberPlace(30, 10, 800, 600, false);
    EXPECT_EQ(timers.Pending(), 1u);
    EXPECT_FALSE(book->Get("ID1"));
    timers.Advance(999ms);
    EXPECT_FALSE(book->Get("ID1"));
    timers.Advance(1ms);
    EXPECT_EQ(book->Get("ID1")->Win, (node::WinPlace{30, 10, 800, 600, false}));

    // Full screen keeps the last windowed frame; leaving it stores the frame
    // the window reports.
    s.rememberPlace(0, 0, 1920, 1080, true);
    timers.Advance(1s);
    EXPECT_EQ(book->Get("ID1")->Win, (node::WinPlace{30, 10, 800, 600, true}));
    s.rememberPlace(40, 10, 800, 600, false);
    timers.Advance(1s);
    EXPECT_EQ(book->Get("ID1")->Win, (node::WinPlace{40, 10, 800, 600, false}));

    // The same frame again arms nothing.
    s.rememberPlace(40, 10, 800, 600, false);
    EXPECT_EQ(timers.Pending(), 0u);

    // Closing within the second still writes the new place, and stops the
    // timer.
    s.rememberPlace(50, 60, 700, 500, false);
    s.close();
    EXPECT_EQ(book->Get("ID1")->Win, (node::WinPlace{50, 60, 700, 500, false}));
    EXPECT_EQ(timers.Pending(), 0u);
    s.rememberPlace(70, 60, 700, 500, false);  // after closing: nothing armed
    EXPECT_EQ(timers.Pending(), 0u);
}

TEST_F(RemoteSession, ZoomSteps) {
    struct Case {
        double from;
        int dir;
        std::int64_t to;
    };
    const Case cases[] = {
        {3.0, +1, 4},   // the largest stays
        {1.25, +1, 1},  // off the table: steps from "fit"
        {1.0, -1, 0},   // below 100 %: fit
        {0, -1, 0},    {1.5, +1, 3}, {2.0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.dir);
        book->RememberView("ID1", "Обычно", c.from, false);
        auto& s = Open();
        s.zoomBy(ui, c.dir, 10, 10);
        EXPECT_EQ(ui.zoom, c.to);
        EXPECT_EQ(s.view().Zoom, view::zoomLevels[static_cast<std::size_t>(c.to)].factor);
        session.reset();
    }
}

TEST_F(RemoteSession, PointerFractionsAndMonitors) {
    auto& s = Open();
    EXPECT_FALSE(s.fraction(10, 10, 1000, 625).Inside);  // no header yet
    Header(s, 2, 0, 1000, 625);
    s.place(1000, 625);
    struct Case {
        int x, y;
        bool inside;
        double fx, fy;
    };
    const Case cases[] = {
        {0, 0, true, 0, 0},      {1000, 625, true, 1, 1}, {500, 250, true, 0.5, 0.4},
        {1001, 10, false, 0, 0}, {-1, 10, false, 0, 0},   {10, 626, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const auto f = s.fraction(c.x, c.y, 1000, 625);
        EXPECT_EQ(f.Inside, c.inside);
        EXPECT_DOUBLE_EQ(f.X, c.fx);
        EXPECT_DOUBLE_EQ(f.Y, c.fy);
    }
    EXPECT_FALSE(s.pan(50, 50));  // a fitted picture does not move

    s.chooseMonitor(1);
    EXPECT_EQ(s.monitor(), 1);
    s.chooseMonitor(2);  // the entry after the monitors
    EXPECT_EQ(s.monitor(), -1);
    s.chooseMonitor(-5);
    EXPECT_EQ(s.monitor(), -1);
}

TEST_F(RemoteSession, SystemKeys) {
    auto& s = Open();
    s.toggleSysKeys(ui);
    EXPECT_FALSE(ui.sysOn);
    EXPECT_EQ(ui.sysKeys, app::sysKeysTitle(false));
    EXPECT_EQ(ui.Last(), (Line{lang::T("remote.syskeys.said.here"), false}));
    s.sysKeysRefused(ui);  // off already: no warning
    EXPECT_EQ(ui.Last(), (Line{lang::T("remote.syskeys.said.here"), false}));
    s.toggleSysKeys(ui);
    EXPECT_TRUE(ui.sysOn);
    EXPECT_EQ(ui.Last(), (Line{lang::T("remote.syskeys.said.there"), false}));
    s.sysKeysRefused(ui);
    EXPECT_FALSE(ui.sysOn);
    EXPECT_EQ(ui.Last(), (Line{lang::T("remote.syskeys.refused"), true}));
    EXPECT_FALSE(s.view().SysKeys);
}

TEST_F(RemoteSession, ClipboardWithoutABoard) {
    auto& s = Open();
    s.putClipImage(ui);
    EXPECT_EQ(ui.Last(), (Line{lang::T("clip.push.board.none"), false}));
    // Notices for a clipboard that is not there are dropped.
    s.notice(ui, Note("clip", [](auto& n) { n.S = "текст"; }));
    s.notice(ui, Note("clipimg", [](auto& n) { n.N = 10; }));
    // Files still go over the session's own route: the clipboard's file
    // exchange gets a client of the host's file service (a client has no
    // panes and no name to show).
    const auto files = s.filesSession();
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->Dial);
}

}  // namespace
