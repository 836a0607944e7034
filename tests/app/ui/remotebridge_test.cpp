// The window bridge on a fake native window and a real command connection
// to a test host: what the window is opened with, which command lines input
// sends, what is held and released, and that nothing acts once the window
// has closed.
#include "app/remote/windowbridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/linereader.h"
#include "node/dial/hostconn.h"
#include "support/fakehost.h"
#include "support/tempdir.h"
#include "view/picture.h"

namespace {

using namespace std::chrono_literals;

// The native side: records each call; opening calls goWindowReady as the
// real window does, closing runs the close handling.
struct FakeNative final : app::NativeRemote {
    // Set by the fixture before a window opens; opening and closing call through it without a null
    // check.
    app::RemoteCallbacks* cb = nullptr;
    // Guards calls alone. opened and open are used without it, so opening and closing belong on
    // the test's own thread.
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<app::RemoteOpenArgs> opened;
    bool open = false;
    bool failSurface = false;

    void note(std::string s) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(s));
    }
    // Returns a copy and clears nothing, so a later look still holds the earlier calls and counts
    // cover the whole test.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return calls;
    }

    // The ready callback runs inside this call, so by the time openRemote returns, whatever the
    // bridge does on ready is already noted. open is set first, so a close made from within that
    // callback would be a real one.
    void uiRemoteOpen(const app::RemoteOpenArgs& a) override {
        note("open");
        opened.push_back(a);
        open = true;
        cb->goWindowReady(1280, 682);
    }
    void uiRemoteClose() override {
        note("close");
        // Closing a window that isn't open is still noted, but runs no callbacks.
        if (!open) return;
        open = false;
        // Focus loss comes before closing because releasing held input needs a session to send
        // through, and closing ends it. Swapped, the key-up that ASecondWindowEndsTheFirstSession
        // waits for would have no session to carry it.
        cb->goFocusLost();
        cb->goClosing();
    }
    void uiRemoteLoop() override { note("loop"); }
    void uiRemoteShutdown() override { note("shutdown"); }
    void uiSetStatus(const std::string& t, bool) override { note("status " + t); }
    void uiSetMonitors(const std::vector<std::string>&, int) override { note("monitors"); }
    void uiSetZoomIndex(int i) override { note("zoomindex " + std::to_string(i)); }
    void uiSetSysKeys(const std::string&, bool on) override {
        note(std::string("syskeys ") + (on ? "on" : "off"));
    }
    void uiSetSound(const std::string& t) override { note("sound " + t); }
    void uiRedraw() override { note("redraw"); }
    void uiForgetHeld() override { note("forgetheld"); }
    view::Canvas::Buffer uiPicBuffer(int w, int h) override {
        note("picbuffer " + std::to_string(w) + "x" + std::to_string(h));
        if (failSurface) return {};
        // Four bytes a pixel with no row padding: 8x4 gives 128 bytes and a stride of 32. The cast
        // comes first so the product is worked out in size_t. The last value is the generation
        // that uiPicBegin accepts.
        return {view::newPixels(static_cast<std::size_t>(w) * h * 4), w * 4, 1};
    }
    bool uiPicBegin(std::uint64_t gen) override { return gen == 1; }
    void uiPicEnd() override {}
    void uiPicPresent(const base::Rect& r) override {
        note("present " + std::to_string(r.Left) + "," + std::to_string(r.Top) + " " +
             std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
    }
    void uiVideoFrame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                      std::span<const std::uint8_t> au, bool key) override {
        // Only sizes are kept, which is enough to tell units apart: 3, 0 and 5 bytes with the key
        // flag give "video 3 0 5 key".
        note("video " + std::to_string(sps.size()) + " " + std::to_string(pps.size()) + " " +
             std::to_string(au.size()) + (key ? " key" : ""));
    }
    void uiVideoStop() override { note("videostop"); }
};

// The command lines a host received, input kinds only (the session's own
// state requests are left out).
class Lines {
  public:
    // Runs on the host's side for as long as the connection delivers lines, and returns when a
    // read fails.
    void serve(base::Conn& c) {
        base::LineReader in(c, 1 << 20);
        for (;;) {
            auto l = in.ReadLine();
            if (!l) return;
            // With exceptions off, a malformed line parses to a discarded value, which is not an
            // object, so the next check skips it.
            auto j = nlohmann::json::parse(*l, nullptr, false);
            if (!j.is_object() || !j.contains("t")) continue;
            const std::string t = j["t"];
            if (t == "state") continue;
            std::lock_guard lock(mu_);
            // The line is written out again from the parsed object, which sorts its keys. Expected
            // strings must therefore be in alphabetical key order, as in {"b":"left","t":"press"},
            // whatever order was sent.
            got_.push_back(j.dump());
            cv_.notify_all();
        }
    }
    // Waits for n lines (a connection of the test's own delivers them).
    std::vector<std::string> wait(std::size_t n) {
        std::unique_lock lock(mu_);
        // After 20 seconds it gives back what has come so far, so a missing line fails the
        // caller's comparison instead of hanging the test. More than n lines may come back too,
        // and taking them empties the store for the next wait.
        cv_.wait_for(lock, 20s, [&] { return got_.size() >= n; });
        auto out = got_;
        got_.clear();
        return out;
    }
    // Doesn't wait, so it suits checks that nothing arrived, once the caller has allowed time for
    // it.
    std::vector<std::string> now() {
        std::lock_guard lock(mu_);
        auto out = got_;
        got_.clear();
        return out;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> got_;
};

class Bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        host.Listen(node::HostService::Cmd, [this](base::Conn& c) { lines.serve(c); });
        native.cb = &bridge;
        bridge.setNative(native);
    }
    void TearDown() override { bridge.close(); }

    // Dials the fake host's ports on loopback. A failed dial is reported but doesn't stop the
    // test, and the pointer returned is then empty.
    std::shared_ptr<node::HostConn> dial() {
        node::DialOptions o;
        o.Ports = host.Ports();
        auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
        EXPECT_TRUE(d.C);
        return std::shared_ptr<node::HostConn>(std::move(d.C));
    }

    app::RemoteOptions opts() {
        app::RemoteOptions o;
        // The peer book lives in the temporary home, which keeps the test away from the user's
        // own.
        o.Book = std::make_shared<node::Book>(home / "peers.json");
        return o;
    }

    // Must stay declared above bridge: members are built in order, and bridge's initializer calls
    // opts(), which reads home.
    testing_support::TempHome home;
    testing_support::FakeHost host;
    Lines lines;
    FakeNative native;
    app::WindowBridge bridge{opts()};
};

TEST_F(Bridge, OpensTheWindowAndStartsTheSession) {
    auto screen = std::make_shared<view::Screen>();
    bridge.openRemote(dial(), screen, "Zelmoran — test", 0);
    // An assertion that stops the test, since the next line indexes the first entry.
    ASSERT_EQ(native.opened.size(), 1u);
    const auto& a = native.opened[0];
    EXPECT_EQ(a.Title, "Zelmoran — test");
    EXPECT_EQ(a.QualityNames.size(), 4u);
    EXPECT_EQ(a.QualityIndex, 1);
    EXPECT_EQ(a.ZoomNames.size(), 5u);
    EXPECT_EQ(a.ZoomIndex, 0);
    EXPECT_FALSE(a.SoundTitle.empty());
    EXPECT_FALSE(a.SysKeysTitle.empty());
    EXPECT_FALSE(a.ConnectingText.empty());
    EXPECT_EQ(a.W, 0);
    EXPECT_NE(bridge.session(), nullptr);
    // Ready armed the system keys from the session's setting.
    const auto calls = native.taken();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "syskeys on"), calls.end());

    // The screen draws through the native surface now, and names the part
    // it drew when it presents (a tile sticking out is cut at the edge).
    screen->resize(8, 4);
    // The tile is 3 wide and 5 high at 6,1 on an 8x4 screen. Columns 6 and 7 and rows 1 to 3 are
    // inside, hence "present 6,1 2x3".
    screen->put(view::GreyImage{3, 5, std::vector<std::uint8_t>(15, 9), 3}, 6, 1);
    const auto drawn = native.taken();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "picbuffer 8x4"), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "present 6,1 2x3"), drawn.end());
}

TEST_F(Bridge, InputBecomesCommandLinesAndFocusLossReleases) {
    bridge.openRemote(dial(), std::make_shared<view::Screen>(), "t", 0);
    // Of the ten input calls here, five must send nothing: the unnamed key, the unknown modifier,
    // the empty key name, the empty text and the zero scroll. The other five lines and three
    // releases make the eight expected.
    bridge.goButton("left", true);
    bridge.goModifier(1, true);
    EXPECT_TRUE(bridge.goKeyCode(54, true));    // c
    EXPECT_FALSE(bridge.goKeyCode(104, true));  // keypad Enter: no name
    bridge.goModifier(7, true);                 // no such modifier
    bridge.goKey("", true);
    bridge.goText("Привет");
    bridge.goText("");
    bridge.goScroll(-3);
    bridge.goScroll(0);
    EXPECT_EQ(bridge.heldButtonsForTests(), (std::set<std::string>{"left"}));
    EXPECT_EQ(bridge.heldKeysForTests(), (std::set<std::string>{"c", "ctrl"}));
    // Buttons are let go before keys, and keys in the order of the held set, not of pressing: ctrl
    // went down first, yet c goes up first.
    bridge.goFocusLost();
    EXPECT_TRUE(bridge.heldButtonsForTests().empty());
    EXPECT_TRUE(bridge.heldKeysForTests().empty());
    const std::vector<std::string> want = {
        R"({"b":"left","t":"press"})", R"({"k":"ctrl","t":"keydown"})",
        R"({"k":"c","t":"keydown"})",  R"({"s":"Привет","t":"text"})",
        R"({"d":-3,"t":"scroll"})",    R"({"b":"left","t":"release"})",
        R"({"k":"c","t":"keyup"})",    R"({"k":"ctrl","t":"keyup"})",
    };
    EXPECT_EQ(lines.wait(want.size()), want);
}

TEST(BridgeAlone, HeldSetsFollowInputWithoutASession) {
    app::WindowBridge bridge;
    // True here tells that the code has a name, not that anything was sent: there is no session to
    // send to.
    EXPECT_TRUE(bridge.goKeyCode(38, true));
    bridge.goButton("right", true);
    bridge.goModifier(0, true);
    EXPECT_EQ(bridge.heldKeysForTests(), (std::set<std::string>{"a", "shift"}));
    EXPECT_EQ(bridge.heldButtonsForTests(), (std::set<std::string>{"right"}));
    bridge.goModifier(0, false);
    EXPECT_EQ(bridge.heldKeysForTests(), (std::set<std::string>{"a"}));
    bridge.goFocusLost();
    EXPECT_TRUE(bridge.heldKeysForTests().empty());
    EXPECT_TRUE(bridge.heldButtonsForTests().empty());
    EXPECT_EQ(bridge.session(), nullptr);
}

TEST_F(Bridge, NothingActsAfterClosing) {
    bridge.openRemote(dial(), std::make_shared<view::Screen>(), "t", 0);
    // Closes from the window's side, so the bridge learns of it through the callbacks. Nothing is
    // held yet, so the focus loss adds no release lines that would upset the last check.
    native.uiRemoteClose();
    EXPECT_EQ(bridge.session(), nullptr);
    bridge.goPointer(0.5, 0.5);
    bridge.goScroll(2);
    bridge.goText("late");
    bridge.goKeyCode(38, true);
    // With no session the rectangle must come back as it was given, and so must fx below.
    app::PlaceRect r{1, 2, 3, 4};
    bridge.goPlace(100, 100, r);
    EXPECT_EQ(r, (app::PlaceRect{1, 2, 3, 4}));
    double fx = 7, fy = 8;
    EXPECT_FALSE(bridge.goFraction(100, 100, 50, 50, fx, fy));
    EXPECT_EQ(fx, 7);
    EXPECT_FALSE(bridge.goPanBy(10, 10));
    // The held set still follows the keys, so a later release is known.
    EXPECT_EQ(bridge.heldKeysForTests(), (std::set<std::string>{"a"}));
    // An absence can't be waited for, so a stray line gets 200 ms to arrive before the look.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(lines.now().empty());
}

TEST_F(Bridge, ASecondWindowEndsTheFirstSession) {
    bridge.openRemote(dial(), std::make_shared<view::Screen>(), "one", 0);
    auto first = bridge.session();
    bridge.goKeyCode(38, true);
    // Takes the keydown out of the store, so that the next wait sees only what the second opening
    // causes.
    EXPECT_EQ(lines.wait(1).size(), 1u);
    bridge.openRemote(dial(), std::make_shared<view::Screen>(), "two", 0);
    EXPECT_NE(bridge.session(), first);
    EXPECT_TRUE(bridge.heldKeysForTests().empty());
    // The first window's close released its key on the way out.
    EXPECT_EQ(lines.wait(1), (std::vector<std::string>{R"({"k":"a","t":"keyup"})"}));
    const auto calls = native.taken();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 2);
}

TEST_F(Bridge, FilesAndTheVideoSink) {
    std::shared_ptr<node::HostConn> filesFor;
    bridge.setOpenFiles([&](std::shared_ptr<node::HostConn> c) { filesFor = std::move(c); });
    auto screen = std::make_shared<view::Screen>();
    auto conn = dial();
    bridge.openRemote(conn, screen, "t", 0);
    bridge.goOpenFiles();
    // The very same connection is handed over, not a new one dialled for files.
    EXPECT_EQ(filesFor, conn);

    auto video = screen->video();
    ASSERT_TRUE(video);
    const std::vector<std::uint8_t> sps = {0x67, 1, 2}, au = {0, 0, 0, 1, 0x65};
    // The empty second list shows as the 0 in "video 3 0 5 key".
    video->Frame(sps, {}, au, true);
    video->Frame(sps, {}, {}, false);  // an empty unit goes nowhere
    video->Stop();
    const auto calls = native.taken();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "video 3 0 5 key"), 1);
    // The prefix ends in a space so that "videostop" isn't counted. A total of one proves the
    // empty unit was dropped whatever its sizes would have read.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("video ", 0) == 0; }),
              1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "videostop"), 1);
}

}  // namespace
