/*
 * Drives the main-window bridge against a fake native window and checks which calls reach that
 * window and in what order. The fake writes each call as one line of text into a list under a
 * mutex, and the tests compare those lines once the window's run has returned. A test plants a
 * callback that runs inside the window's loop, acts on the bridge and stops the loop. Discovery is
 * held at a gate, so a test decides when a refresh may finish.
 */
#include "app/mainwindow/mainbridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/text/uilang.h"
#include "base/format.h"
#include "lang/lang.h"
#include "support/queueloop.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

// A native main window of plain C++: its "main thread" is a QueueLoop, and
// it records every call in order.
struct FakeNative final : app::NativeMain {
    app::MainCallbacks* cb = nullptr;
    testing_support::QueueLoop loop;
    // Posted to the loop before it starts, so a test's steps run as loop work while the window
    // counts as open. Each test's callback has to stop the loop, or the run would not return.
    std::function<void()> onRun;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::map<std::string, std::string> words;

    // Notifying on each line lets waitFor recheck its condition as calls come in, whichever thread
    // made them.
    void log(std::string s) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(s));
        cv.notify_all();
    }
    // The condition runs with the mutex held, so it must look only at the list it is given;
    // calling log or snapshot from it would deadlock. Returns false if it still fails after 20
    // seconds.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& ok) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 20s, [&] { return ok(calls); });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return calls;
    }

    void uiMainRun(const std::string& title, bool hidden) override {
        // Logged before the callback is posted, so "run ..." precedes everything the callback
        // causes and can serve as a landmark in the list.
        log("run " + title + (hidden ? " hidden" : ""));
        if (onRun) loop.Post(onRun);
        loop.Run();
    }
    void uiMainWords(const std::map<std::string, std::string>& w) override {
        words = w;
        log("words " + std::to_string(w.size()));
    }
    void uiMainRetitle() override { log("retitle"); }
    // Flattens the rows into a count and each row's state, so one row still being checked reads as
    // "rows 1 " plus that state's text.
    void uiMainRows(app::uiRows rows) override {
        std::string line = "rows " + std::to_string(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            line += ' ';
            line += rows.state(i);
        }
        log(std::move(line));
    }
    void uiMainStatus(std::string t) override { log("status " + t); }
    void uiMainMine(std::string t) override { log("mine " + t); }
    void uiMainWarn(std::string t) override { log("warn " + t); }
    void uiMainMenu(const std::vector<app::menuItem>& items) override {
        log("menu " + std::to_string(items.size()));
    }
    void uiMainQuit() override {
        log("quit");
        loop.Stop();
    }
};

class MainBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
        native.cb = &bridge;
        deps.Book = node::LoadPeers(dir / "peers.json");
        deps.SelfID = [] { return std::string("self"); };
        // Blocks until the gate opens and then finds nothing, which keeps a refresh from
        // publishing before the test allows it.
        deps.Discover = [this](std::chrono::nanoseconds) {
            gate.wait();
            return std::vector<proto::Discovered>{};
        };
    }
    // Opens the gate if the test did not, so a discovery still waiting can end. The flag is needed
    // because setting a promise's value twice throws.
    void TearDown() override {
        if (!released) open.set_value();
    }
    void release() {
        released = true;
        open.set_value();
    }
    base::Status run() {
        return bridge.runMainWindow(native, {}, deps, [] { return base::Status{}; });
    }

    testing_support::TempDir dir;
    app::MainBridge bridge;
    FakeNative native;
    app::ModelDeps deps;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    bool released = false;
};

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

TEST_F(MainBridgeTest, WordsFirstThenEachPublicationInOrder) {
    native.onRun = [&] {
        bridge.goMainOpened();  // the book alone, at once; the refresh waits at the gate
        release();
        // The result is ignored: after a timeout the size check below fails instead, since it
        // wants two opening calls plus two groups of four, ten in all.
        native.waitFor([](const auto& c) {
            return std::count_if(c.begin(), c.end(),
                                 [](const std::string& s) { return startsWith(s, "rows"); }) >= 2;
        });
        native.loop.Stop();
    };
    ASSERT_TRUE(run().has_value());
    const auto calls = native.snapshot();
    ASSERT_GE(calls.size(), 10u);
    EXPECT_EQ(calls[0], "words 16");
    EXPECT_EQ(calls[1], "run Zelmoran");
    // Every publication is the same four pushes in the same order, never
    // mixed with another's.
    static const char* const kGroup[] = {"rows 0", "status " /* empty list */, "mine ", "warn "};
    ASSERT_EQ((calls.size() - 2) % 4, 0u);
    for (std::size_t i = 2; i < calls.size(); ++i) {
        // Position in the group comes from the index after the two opening calls: call 5 gives (5
        // - 2) % 4 = 3, the "warn " slot.
        SCOPED_TRACE(i);
        EXPECT_TRUE(startsWith(calls[i], kGroup[(i - 2) % 4])) << calls[i];
    }
    EXPECT_EQ(calls[3], "status " + lang::T("main.status.empty"));
    EXPECT_EQ(calls[4], "mine " + lang::T("main.mine.id", "self"));
    EXPECT_EQ(calls[5], "warn ");
}

TEST_F(MainBridgeTest, AnIdentityErrorStartsNothing) {
    release();
    const auto r = bridge.runMainWindow(native, {}, deps, [] {
        return base::Status(base::Fail(base::Error("ключ компьютера не создался")));
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "ключ компьютера не создался");
    // An empty list means the failure came back before even the words were sent to the window.
    EXPECT_TRUE(native.snapshot().empty());
}

TEST_F(MainBridgeTest, RetitleSendsTheNewWordsBeforeRebuildingThenTheListAgain) {
    deps.Book->Remember("kitchen", 0, "Kitchen", "");
    native.onRun = [&] {
        // The loop's refresh waits at the gate: whatever the window gets in
        // Russian comes from the switch.
        lang::Set("ru");
        bridge.retitleMain();
        // English returns before the gate opens, so a late refresh cannot publish in Russian and
        // pass for the switch's own output. The expected texts below therefore name "ru"
        // explicitly.
        lang::Set("en");
        release();
        native.loop.Stop();
    };
    app::mainOpts opts;
    opts.Warning = [] { return lang::T("main.warn.nopassword"); };
    ASSERT_TRUE(bridge.runMainWindow(native, opts, deps, [] { return base::Status{}; }));
    const auto calls = native.snapshot();
    const auto at = std::find(calls.begin(), calls.end(), "run Zelmoran");
    ASSERT_NE(at, calls.end());
    // Seven entries: the "run" line and the six calls compared next.
    ASSERT_GE(calls.end() - at, 7);
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 7),
              (std::vector<std::string>{
                  "words 16",
                  "retitle",
                  "rows 1 " + lang::Phrase("ru", "main.reach.checking"),
                  "status " + base::Format(lang::Phrase("ru", "main.status.count"), 1, 0),
                  "mine " + base::Format(lang::Phrase("ru", "main.mine.id"), "self"),
                  "warn " + lang::Phrase("ru", "main.warn.nopassword"),
              }));
    EXPECT_EQ(native.words.at("main.pick"), lang::Phrase("ru", "main.pick"));
    EXPECT_EQ(native.words.at("menu.quit"), lang::Phrase("ru", "menu.quit"));
}

TEST_F(MainBridgeTest, AMenuForARowThatIsGoneIsEmpty) {
    release();
    native.onRun = [&] {
        // The book is empty, so row 3 does not exist; the window still gets an answer, a menu of
        // no items.
        bridge.goMainMenu(3);
        native.loop.Stop();
    };
    ASSERT_TRUE(run().has_value());
    const auto calls = native.snapshot();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "menu 0"), calls.end());
}

}  // namespace
