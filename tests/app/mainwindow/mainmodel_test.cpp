/*
 * Runs the main-window model against a recording sink, with the peer book, discovery, relay check,
 * dialogs, clipboard and wake sender supplied by each test. The fixture holds these dependencies;
 * a test adjusts them, builds a model, triggers an action and reads back what was pushed. A full
 * publication is four pushes, rows, status, own number and warning, while many actions push a
 * status alone. Work the model starts in the background is waited for before its results are
 * compared.
 */
#include "app/mainwindow/mainmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/text/uilang.h"
#include "lang/lang.h"
#include "node/lan/wol.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

// What the model published, in order.
struct Recorder final : app::MainSink {
    // The rows are filled in only for the "rows" kind; the other kinds carry just text.
    struct Event {
        std::string kind, text;
        std::vector<app::peerRow> rows;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;
    // Counts "rows" pushes, and rows come first in a publication. Reaching a count therefore does
    // not mean that publication's status, own number and warning have arrived; tests that need
    // those wait for the model's tasks too.
    int publications = 0;

    void add(Event e) {
        std::lock_guard lock(mu);
        if (e.kind == "rows") ++publications;
        events.push_back(std::move(e));
        cv.notify_all();
    }
    void pushRows(const std::vector<app::peerRow>& rows) override { add({"rows", "", rows}); }
    void pushStatus(const std::string& t) override { add({"status", t, {}}); }
    void pushMine(const std::string& t) override { add({"mine", t, {}}); }
    void pushWarning(const std::string& t) override { add({"warning", t, {}}); }

    // Waits until n publications have been made (false after a generous
    // limit, so a broken model fails instead of hanging).
    bool waitPublications(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 20s, [&] { return publications >= n; });
    }
    // Searches from the newest event back, skipping status pushes made after the list. With no
    // list pushed yet it returns an empty one, which looks the same as a pushed empty list.
    std::vector<app::peerRow> lastRows() {
        std::lock_guard lock(mu);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == "rows") return it->rows;
        return {};
    }
    std::string lastStatus() {
        std::lock_guard lock(mu);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == "status") return it->text;
        return {};
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return events.size();
    }
};

struct FakeBoard final : app::TextBoard {
    std::string text = "before";
    bool refuse = false;
    base::Status SetText(const std::string& t) override {
        // A refusal leaves the old text in place, so a test can tell a failed copy from a
        // successful one by finding "before".
        if (refuse) return base::Fail(base::Error("занято"));
        text = t;
        return {};
    }
};

// Reduces rows to "title|state" strings, so one comparison checks order, titles and reach
// together, as in "Gone|offline".
std::vector<std::string> titles(const std::vector<app::peerRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.Title + "|" + r.State);
    return out;
}

class MainModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
        book = node::LoadPeers(dir / "peers.json");
        deps.Book = book;
        deps.SelfID = [] { return std::string("self"); };
        // Reads the list when discovery is called, so a test can fill it at any point before the
        // refresh.
        deps.Discover = [this](std::chrono::nanoseconds) { return lan; };
        deps.Window = 0s;
    }

    // Each model made in a test reports to the same recorder, so events from an earlier model stay
    // in the list and a test with several compares against a size taken beforehand.
    std::unique_ptr<app::mainModel> make(app::mainOpts opts = {}) {
        return std::make_unique<app::mainModel>(std::move(opts), deps, sink);
    }

    testing_support::TempDir dir;
    std::shared_ptr<node::Book> book;
    std::vector<proto::Discovered> lan;
    app::ModelDeps deps;
    Recorder sink;
};

TEST_F(MainModelTest, RefreshMergesBookLanAndRelay) {
    book->Remember("fav", 0, "Fav", "");
    book->SetFavourite("fav", true);
    book->Remember("used", 111222333, "Used", "");
    book->Remember("gone", 0, "Gone", "");
    book->SetAlias("never", "", "Never", 0);  // no last use, not a favourite: not listed
    book->Remember("self", 0, "Me", "");
    // Only "used" is also in the book, and only it has the password flag set. The own computer
    // appears here as well and must be dropped, and the strangers are given out of title order to
    // show that they get sorted.
    lan = {{"used", "Used", "u", "192.168.1.9", true, 0},
           {"self", "Me", "m", "192.168.1.2", false, 0},
           {"zz", "zeta", "z", "192.168.1.4", false, 0},
           {"aa", "Alpha", "a", "192.168.1.3", false, 0}};
    app::mainOpts opts;
    opts.Online = [](const std::vector<std::string>& ids) {
        // The five are fav, used, gone, never and self. The relay is asked about entries that are
        // not listed too, because filtering happens when the rows are built.
        EXPECT_EQ(ids.size(), 5u);  // every ID of the book, own one included
        return std::map<std::string, bool>{{"fav", true}};
    };
    opts.Number = [] { return std::int64_t{987654321}; };
    opts.Warning = [] { return std::string("careful"); };
    auto m = make(opts);
    m->refresh();

    const auto rows = sink.lastRows();
    // Known computers precede LAN strangers, with the favourite on top. Fav is online by the
    // relay's answer alone, Used is nearby because discovery found it, and Gone was found by
    // neither.
    EXPECT_EQ(titles(rows),
              (std::vector<std::string>{"\u2605 Fav|online", "Gone|offline", "Used|nearby",
                                        "Alpha|nearby", "zeta|nearby"}));
    EXPECT_EQ(rows[2].Detail,
              "111 222 333 \u00b7 192.168.1.9 \u00b7 just now \u00b7 needs password");
    // One refresh makes exactly one publication, which is what lets the checks below address its
    // parts by index.
    ASSERT_EQ(sink.size(), 4u);
    std::vector<std::string> kinds;
    for (const auto& e : sink.events)
        kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"rows", "status", "mine", "warning"}));
    // Five counts the listed rows, strangers included; the three nearby are Used, Alpha and zeta.
    EXPECT_EQ(sink.events[1].text, "Known computers: 5, of them nearby: 3");
    EXPECT_EQ(sink.events[2].text, lang::T("main.mine.number", "987 654 321"));
    EXPECT_EQ(sink.events[3].text, "careful");

    // Showing the window republishes the book alone; a rebuild brings the
    // last refresh's facts back.
    m->showKnown();
    EXPECT_EQ(
        titles(sink.lastRows()),
        (std::vector<std::string>{"\u2605 Fav|checking…", "Gone|checking…", "Used|checking…"}));
    // The address and the password note came from discovery, so they vanish while only the book is
    // shown; the number and last use are stored and stay.
    EXPECT_EQ(sink.lastRows()[2].Detail, "111 222 333 \u00b7 just now");
    m->rebuild();
    EXPECT_EQ(sink.lastRows(), rows);
}

TEST_F(MainModelTest, EmptyEverythingGivesTheInvitation) {
    auto m = make();
    m->refresh();
    EXPECT_TRUE(sink.lastRows().empty());
    EXPECT_EQ(sink.events[1].text, lang::T("main.status.empty"));
    // Without a number hook the own-computer line falls back to the identifier.
    EXPECT_EQ(sink.events[2].text, lang::T("main.mine.id", "self"));
    EXPECT_EQ(sink.events[3].text, "");
}

TEST_F(MainModelTest, RelayCheckAndDiscoveryRunSideBySide) {
    // Each side waits for the other to have started: run one after the
    // other, the refresh would never end.
    std::promise<void> relayStarted, lanStarted;
    // Shared futures let the opposite hook wait with a time limit. A sequential refresh would fail
    // these checks after 20 seconds, and a hook called twice would throw on its second set_value.
    auto relay = relayStarted.get_future().share();
    auto found = lanStarted.get_future().share();
    deps.Discover = [&](std::chrono::nanoseconds) {
        lanStarted.set_value();
        EXPECT_EQ(relay.wait_for(20s), std::future_status::ready);
        return std::vector<proto::Discovered>{};
    };
    app::mainOpts opts;
    opts.Online = [&](const std::vector<std::string>&) {
        relayStarted.set_value();
        EXPECT_EQ(found.wait_for(20s), std::future_status::ready);
        return std::map<std::string, bool>{};
    };
    auto m = make(opts);
    m->refresh();
    EXPECT_EQ(sink.publications, 1);
}

TEST_F(MainModelTest, AnInstantDiscoveryStillAsksTheRelayOncePerRefresh) {
    // Nothing to wait for on the LAN: the refresh itself or its relay task
    // makes the check, whichever comes first, never both, and the answer
    // reaches the list either way.
    book->Remember("pc", 0, "PC", "");
    // Atomic because the check may run on the refreshing thread or on the relay task.
    std::atomic<int> asked = 0;
    app::mainOpts opts;
    opts.Online = [&](const std::vector<std::string>& ids) {
        ++asked;
        EXPECT_EQ(ids, std::vector<std::string>{"pc"});
        return std::map<std::string, bool>{{"pc", true}};
    };
    auto m = make(opts);
    // Which side makes the check is a matter of timing, so many rounds are run to give both
    // outcomes a chance.
    for (int i = 1; i <= 200; ++i) {
        m->refresh();
        ASSERT_EQ(titles(sink.lastRows()), std::vector<std::string>{"PC|online"})
            << "refresh " << i;
    }
    // A relay task may still be finishing after its refresh returned; waiting first means a
    // surplus check would be counted.
    m->waitTasksForTests();
    EXPECT_EQ(asked.load(), 200);
}

TEST_F(MainModelTest, ARefreshDuringAnotherReturnsAtOnce) {
    std::promise<void> entered, release;
    auto gate = release.get_future().share();
    int calls = 0;
    deps.Discover = [&](std::chrono::nanoseconds) {
        // Only the first call blocks. If a second refresh wrongly got this far it would return at
        // once and show up as a count of 2 rather than as a hang.
        if (++calls == 1) {
            entered.set_value();
            gate.wait();
        }
        return std::vector<proto::Discovered>{};
    };
    auto m = make();
    m->refreshLater();
    // Makes sure the background refresh is already inside discovery before the second one is
    // tried; otherwise the second could be the one that gets in first.
    entered.get_future().wait();
    m->refresh();  // returns at once: the first one is still discovering
    EXPECT_EQ(sink.publications, 0);
    release.set_value();
    m->waitTasksForTests();
    EXPECT_EQ(sink.publications, 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(MainModelTest, TheLoopRefreshesAgainAfterItsWait) {
    deps.Every = 1ms;
    auto m = make();
    m->startLoop();
    // Three publications need at least two waits to have passed, so one refresh at the start is
    // not enough. The model is then destroyed with its loop still running.
    EXPECT_TRUE(sink.waitPublications(3));
}

TEST_F(MainModelTest, OpeningRowsAndTypedTargets) {
    book->Remember("k", 555666777, "Kitchen", "");
    book->SetAlias("k", "Mum's", "Kitchen", 555666777);
    // Dial attempts run on background tasks, so the hook guards the list they share.
    std::mutex mu;
    std::vector<std::pair<node::ListEntry, bool>> dialled;
    app::mainOpts opts;
    opts.OnConnect = [&](const node::ListEntry& e, bool files) {
        std::lock_guard lock(mu);
        dialled.emplace_back(e, files);
    };
    auto m = make(opts);
    m->showKnown();

    const std::size_t before = sink.size();
    // With one row, index 0 is the only valid one; the others must not push even a status.
    m->activateRow(1, false);  // past the end
    m->activateRow(-1, true);
    EXPECT_EQ(sink.size(), before);

    m->activateRow(0, true);
    EXPECT_EQ(sink.lastStatus(), lang::T("main.status.files.opening", "Mum's"));
    // Typed text is trimmed and recognised as an address. The next one, typed with spaces, is
    // matched by number to the book entry and so shows its alias, while an unknown number is shown
    // in groups of three.
    EXPECT_EQ(m->activateText(" 192.168.1.100 ", false),
              lang::T("main.status.connecting", "192.168.1.100"));
    EXPECT_EQ(m->activateText("555 666 777", false), lang::T("main.status.connecting", "Mum's"));
    EXPECT_EQ(m->activateText("123456789", true),
              lang::T("main.status.files.opening", "123 456 789"));
    EXPECT_EQ(m->activateText("hello", false), lang::T("main.target.bad"));
    m->waitTasksForTests();

    // One row, one address and two numbers; "hello" was refused and started no attempt.
    ASSERT_EQ(dialled.size(), 4u);
    std::sort(dialled.begin(), dialled.end(), [](const auto& a, const auto& b) {
        return a.first.Peer.Title() < b.first.Peer.Title();
    });
    EXPECT_EQ(dialled[0].first.Peer.Title(), "123 456 789");
    EXPECT_TRUE(dialled[0].second);
    EXPECT_EQ(dialled[1].first.Addr, "192.168.1.100");
    EXPECT_EQ(dialled[2].first.Peer.ID, "k");
    EXPECT_EQ(dialled[3].first.Peer.ID, "k");
}

// The status line says where a typed target connects before the attempt
// starts (the attempt reports in it too), and why a target was refused.
TEST_F(MainModelTest, ATypedTargetIsShownBeforeTheAttemptStarts) {
    std::string seenByHook;
    app::mainOpts opts;
    // Reads the recorder from inside the attempt, capturing what the status line said at the
    // moment dialling began.
    opts.OnConnect = [&](const node::ListEntry&, bool) { seenByHook = sink.lastStatus(); };
    auto m = make(opts);
    EXPECT_EQ(m->activateText("10.0.0.1", false), lang::T("main.status.connecting", "10.0.0.1"));
    m->waitTasksForTests();
    EXPECT_EQ(seenByHook, lang::T("main.status.connecting", "10.0.0.1"));
    EXPECT_EQ(m->activateText("hello", false), lang::T("main.target.bad"));
    EXPECT_EQ(sink.lastStatus(), lang::T("main.target.bad"));
}

TEST_F(MainModelTest, WithoutHooksNothingIsDialledOrOpened) {
    book->Remember("k", 0, "Kitchen", "");
    auto m = make();
    m->showKnown();
    m->activateRow(0, false);
    EXPECT_EQ(sink.lastStatus(), lang::T("main.status.noconnect"));
    // The returned text still says connecting, although no hook is set; the status line, checked
    // next, is where the missing hook is reported.
    EXPECT_EQ(m->activateText("10.0.0.1", false), lang::T("main.status.connecting", "10.0.0.1"));
    EXPECT_EQ(sink.lastStatus(), lang::T("main.status.noconnect"));
    m->settings();
    EXPECT_EQ(sink.lastStatus(), lang::T("main.status.nosettings"));

    int opened = 0;
    app::mainOpts opts;
    opts.OnSettings = [&] { ++opened; };
    auto withSettings = make(opts);
    const std::size_t before = sink.size();
    withSettings->settings();
    EXPECT_EQ(opened, 1);
    // When a settings hook exists the model just calls it and leaves the status line alone.
    EXPECT_EQ(sink.size(), before);
}

TEST_F(MainModelTest, CopyingTheOwnNumber) {
    // The cases follow the order of choice: the number if there is one, else the identifier, else
    // nothing. The number is copied as bare digits, not in the spaced form shown in the window.
    struct Case {
        const char* name;
        std::int64_t number;
        std::string self;
        bool board, refuse;
        std::string status, copied;
    } cases[] = {
        {"number", 123456789, "id1", true, false, "Copied: 123456789", "123456789"},
        {"identifier", 0, "id1", true, false, "Copied: id1", "id1"},
        {"nothing", 0, "", true, false, lang::T("main.copy.nothing"), "before"},
        {"refused", 5, "", true, true, lang::T("main.copy.failed"), "before"},
        {"no clipboard", 5, "", false, false, lang::T("main.copy.failed"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = std::make_shared<FakeBoard>();
        board->refuse = c.refuse;
        // A null board stands for a system without a clipboard and must give the same failure text
        // as one that refuses.
        deps.Board = c.board ? board : nullptr;
        deps.SelfID = [&] { return c.self; };
        app::mainOpts opts;
        opts.Number = [&] { return c.number; };
        auto m = make(opts);
        EXPECT_EQ(m->copyNumber(), c.status);
        // Without a board there is nothing to inspect, so that case's last value goes unused.
        if (c.board) {
            EXPECT_EQ(board->text, c.copied);
        }
    }
}

class RowActionsTest : public MainModelTest {
  protected:
    // What each dialog was asked: title, text, and a third value that is the initial text for a
    // rename and the button label for a confirmation.
    std::vector<std::tuple<std::string, std::string, std::string>> asked;
};

TEST_F(RowActionsTest, RenameThroughThePrompt) {
    book->Remember("k", 0, "Kitchen", "");
    // Captured by reference, so each step below sets what the next prompt will return; no value
    // means the user cancelled.
    std::optional<std::string> answer;
    deps.askName = [&](const std::string& title, const std::string& text,
                       const std::string& initial) {
        asked.emplace_back(title, text, initial);
        return answer;
    };
    auto m = make();
    m->showKnown();

    answer = std::nullopt;  // cancelled
    const std::size_t before = sink.size();
    m->doMenu(0, 3);
    // Cancelling differs from an empty answer: it pushes nothing and keeps the name, while a blank
    // answer clears the alias.
    EXPECT_EQ(sink.size(), before);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::get<0>(asked[0]), lang::T("ask.rename.title"));
    EXPECT_EQ(std::get<1>(asked[0]),
              lang::T("ask.rename.own", "Kitchen") + " " + lang::T("ask.rename.note"));

    // The spaces are trimmed before storing. The prompt's initial text was empty, because the
    // computer had its own name but no alias yet.
    answer = "  Den  ";
    m->doMenu(0, 3);
    EXPECT_EQ(book->Get("k")->Alias, "Den");
    EXPECT_EQ(sink.lastRows()[0].Title, "Den");
    EXPECT_EQ(sink.lastStatus(), lang::T("main.rename.done", "Den"));
    EXPECT_EQ(std::get<2>(asked[1]), "");

    // Trims to nothing, which removes the alias; the status then names the computer by its own
    // name again.
    answer = " \t";
    m->doMenu(0, 3);
    EXPECT_EQ(std::get<2>(asked[2]), "Den");
    EXPECT_EQ(book->Get("k")->Alias, "");
    EXPECT_EQ(sink.lastStatus(), lang::T("main.rename.cleared", "Kitchen"));
}

TEST_F(RowActionsTest, UnsetDialogsAndBadIndexesDoNothing) {
    book->Remember("k", 0, "Kitchen", "");
    auto m = make();
    m->showKnown();
    // Taken after the list was shown, so a single push from the calls below would change the size.
    const std::size_t before = sink.size();
    m->doMenu(0, 3);  // rename without a prompt
    m->doMenu(0, 6);  // forget without a confirmation
    m->doMenu(0, 0);  // a separator
    m->doMenu(0, 7);  // no such action
    // Action 4 toggles the favourite mark, so the check on that mark below would catch a bad row
    // index being mapped to a real row.
    m->doMenu(5, 4);  // no such row
    m->doMenu(-1, 4);
    EXPECT_EQ(sink.size(), before);
    EXPECT_TRUE(book->Get("k").has_value());
    EXPECT_FALSE(book->Get("k")->Fav);
    EXPECT_TRUE(m->menuFor(1).empty());
    EXPECT_EQ(m->menuFor(0).back().Action, app::menuAction::forget);
}

TEST_F(RowActionsTest, FavouriteALanFind) {
    lan = {{"lan", "Printer", "p", "192.168.1.50", false, 0}};
    auto m = make();
    m->refresh();
    ASSERT_EQ(sink.lastRows().size(), 1u);
    // A computer found only on the LAN has no book entry to forget, so its menu ends one action
    // earlier than a known one's.
    EXPECT_EQ(m->menuFor(0).back().Action, app::menuAction::favourite);  // not known yet

    // Marking a stranger first has to put it in the book, address included, or there would be
    // nothing to hold the mark.
    m->doMenu(0, 4);
    const auto p = book->Get("lan");
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->Fav);
    EXPECT_EQ(p->Addr, "192.168.1.50");
    EXPECT_EQ(sink.lastStatus(), lang::T("main.fav.on", "Printer"));
    const auto row = sink.lastRows()[0];
    EXPECT_EQ(row.Title, "\u2605 Printer");
    EXPECT_EQ(row.Detail, "lan \u00b7 192.168.1.50 \u00b7 just now");
    // The list is rebuilt after the change with the last discovery still applied, so the row stays
    // nearby instead of going back to checking.
    EXPECT_EQ(row.Reach, app::reach::nearby);

    m->doMenu(0, 4);
    // The same action switches the mark off again, but the computer stays in the book.
    EXPECT_FALSE(book->Get("lan")->Fav);
    EXPECT_EQ(sink.lastStatus(), lang::T("main.fav.off", "Printer"));
}

TEST_F(RowActionsTest, ForgetAsksFirstAndNamesThePassword) {
    book->Remember("p", 0, "WithPass", "");
    book->SetPassword("p", "secret");
    book->Remember("q", 0, "Plain", "");
    bool yes = false;
    deps.confirm = [&](const std::string& title, const std::string& text,
                       const std::string& button) {
        asked.emplace_back(title, text, button);
        return yes;
    };
    auto m = make();
    m->showKnown();
    const auto rows = sink.lastRows();
    // Finds the row by identifier instead of assuming an order for two computers remembered
    // moments apart; 1 - withPass is then the other row.
    const int withPass = rows[0].Entry.Peer.ID == "p" ? 0 : 1;

    m->doMenu(withPass, 6);
    m->doMenu(1 - withPass, 6);
    // Both questions were answered no, so both entries must survive.
    EXPECT_TRUE(book->Get("p") && book->Get("q"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(std::get<0>(asked[0]), lang::T("ask.forget.title", "WithPass"));
    // The loss text depends on whether a password is stored: the first question mentions it, the
    // second uses the plain wording.
    EXPECT_EQ(std::get<1>(asked[0]),
              lang::T("ask.forget.loss.password") + " " + lang::T("ask.forget.note"));
    EXPECT_EQ(std::get<1>(asked[1]), lang::T("ask.forget.loss") + " " + lang::T("ask.forget.note"));
    EXPECT_EQ(std::get<2>(asked[1]), lang::T("menu.forget"));

    yes = true;
    m->doMenu(withPass, 6);
    EXPECT_FALSE(book->Get("p").has_value());
    // The remaining row still says checking: forgetting rebuilds the list from what is known and
    // starts no refresh.
    EXPECT_EQ(titles(sink.lastRows()), (std::vector<std::string>{"Plain|checking…"}));
    EXPECT_EQ(sink.lastStatus(), lang::T("main.forget.done", "WithPass"));
}

TEST_F(RowActionsTest, WakeByTheStoredAddress) {
    struct Case {
        const char* mac;
        std::string status;
    } cases[] = {
        {"", lang::T("main.wake.nomac")},
        {"aa:bb:cc", lang::T("main.wake.badmac", "aa:bb:cc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        node::Peer p;
        p.ID = "s";
        p.Name = "Sleeper";
        p.MAC = c.mac;
        app::peerRow row;
        row.Entry.Peer = p;
        auto m = make();
        // Both problems are found before any task starts, so the status can be read straight after
        // the call without waiting.
        m->wake(row);
        EXPECT_EQ(sink.lastStatus(), c.status);
    }

    // Eight octets parse, but a wake packet carries six: the real sender
    // refuses before anything goes out.
    app::peerRow eight;
    eight.Entry.Peer.ID = "s";
    eight.Entry.Peer.Name = "Sleeper";
    eight.Entry.Peer.MAC = "00:11:22:33:44:55:66:77";
    {
        auto m = make();
        m->wake(eight);
        // This failure comes from the sender, which runs in the background, so the status is final
        // only after the task ends.
        m->waitTasksForTests();
    }
    // Calls the sender directly with the same octets to get the error text the status should
    // contain. Dereferencing the parse result relies on eight octets being accepted as an address.
    const auto refused = node::Wake(*app::parseMAC(eight.Entry.Peer.MAC));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(sink.lastStatus(), lang::T("main.wake.failed", refused.error()));
}

TEST_F(RowActionsTest, ASentWakeRefreshesTheListAfterItsWait) {
    std::vector<base::Bytes> sent;
    // Replaces the sender so no packet leaves the machine, and keeps the octets for checking.
    deps.Wake = [&](const base::Bytes& mac) -> base::Status {
        sent.push_back(mac);
        return {};
    };
    deps.AfterWake = 1ms;
    book->Remember("s", 0, "Sleeper", "");
    auto m = make();
    m->showKnown();
    // Showing the list already counted as a publication, so the refresh after the wake is
    // recognised as one more than this.
    const int before = sink.publications;
    node::Peer p = *book->Get("s");
    p.MAC = "AA-BB-CC-DD-EE-FF";
    app::peerRow row;
    row.Entry.Peer = p;
    m->wake(row);
    EXPECT_TRUE(sink.waitPublications(before + 1));
    // The wait above ends at the refresh's rows; this one lets its remaining pushes finish before
    // the events are read without the lock.
    m->waitTasksForTests();
    ASSERT_EQ(sent.size(), 1u);
    // Upper case with dashes went in, so the lower-case colon form shows that the octets were
    // parsed and not passed along as text.
    EXPECT_EQ(node::MACText(sent[0]), "aa:bb:cc:dd:ee:ff");
    bool told = false;
    // The whole history is searched because the refresh has since replaced the sent message with
    // its own status.
    for (const auto& e : sink.events)
        told = told || e.text == lang::T("main.wake.sent");
    EXPECT_TRUE(told);
    EXPECT_EQ(sink.lastRows()[0].Reach, app::reach::offline);  // refreshed, not just rebuilt
}

}  // namespace
