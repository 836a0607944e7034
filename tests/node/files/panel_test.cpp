// The two-pane model: tickets, generations, notes, navigation, and the
// re-listing rate during transfers.
#include "node/files/panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/panes.h"
#include "node/files/relister.h"
#include "node/files/sessionfix.h"
#include "node/humansize.h"

namespace {

using namespace std::chrono_literals;
using filestest::Scripted;

node::Pane P(std::string path, std::vector<std::string> names, std::vector<std::string> sel = {}) {
    node::Pane p;
    p.Path = std::move(path);
    for (auto& n : names)
        p.Entries.push_back({n, false, 1});
    p.Select = std::move(sel);
    return p;
}

TEST(FilesPanelTest, NewPanelIsEmpty) {
    node::FilesPanel panel;
    for (bool side : {false, true}) {
        EXPECT_EQ(panel.Snapshot(side).Path, "");
        EXPECT_TRUE(panel.Snapshot(side).Entries.empty());
        EXPECT_EQ(panel.Generation(side), 0u);
    }
    EXPECT_EQ(panel.Note(), "");
    EXPECT_FALSE(panel.Busy());
    EXPECT_TRUE(panel.Begin());
    EXPECT_FALSE(panel.Begin());
    EXPECT_TRUE(panel.Busy());
    panel.Done();
    EXPECT_TRUE(panel.Begin());
}

// Two listings of one pane started A then B: B shown first drops A; A shown
// first lets both through, B last.
TEST(FilesPanelTest, TicketsDropOvertakenListings) {
    for (bool bFirst : {true, false}) {
        SCOPED_TRACE(bFirst);
        node::FilesPanel panel;
        int fired = 0;
        panel.Changed = [&] { ++fired; };
        const auto a = panel.ticket(true);
        const auto b = panel.ticket(true);
        if (bFirst) {
            panel.setPane(true, P("/b", {"x"}), b, "");
            panel.setPane(true, P("/a", {"y"}), a, "ошибка");
            EXPECT_EQ(panel.Snapshot(true).Path, "/b");
            EXPECT_EQ(panel.Note(), "");
            EXPECT_EQ(fired, 1);
            EXPECT_EQ(panel.Generation(true), 1u);
        } else {
            panel.setPane(true, P("/a", {"y"}), a, "");
            panel.setPane(true, P("/b", {"x"}), b, "");
            EXPECT_EQ(panel.Snapshot(true).Path, "/b");
            EXPECT_EQ(fired, 2);
            EXPECT_EQ(panel.Generation(true), 2u);
        }
        // The other pane has tickets of its own.
        panel.setPane(false, P("/l", {}), panel.ticket(false), "");
        EXPECT_EQ(panel.Snapshot(false).Path, "/l");
    }
}

TEST(FilesPanelTest, SameListingTwiceMovesOnce) {
    node::FilesPanel panel;
    int fired = 0;
    panel.Changed = [&] { ++fired; };
    panel.setPane(false, P("/a", {"x", "y"}), panel.ticket(false), "");
    panel.setPane(false, P("/a", {"x", "y"}), panel.ticket(false), "");
    EXPECT_EQ(panel.Generation(false), 1u);
    EXPECT_EQ(fired, 1);
    // A selection replaces the pane again.
    panel.setPane(false, P("/a", {"x", "y"}, {"y"}), panel.ticket(false), "");
    EXPECT_EQ(panel.Generation(false), 2u);
    EXPECT_EQ(panel.Snapshot(false).Select, std::vector<std::string>{"y"});
    // An error text fires every time, unchanged pane or not, with the prefix.
    panel.setPane(true, P("/r", {}), panel.ticket(true), "нет доступа");
    panel.setPane(true, P("/r", {}), panel.ticket(true), "нет доступа");
    EXPECT_EQ(panel.Generation(true), 1u);
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(panel.Note(), "справа: нет доступа");
    // A listing without an error keeps the note.
    panel.setPane(true, P("/r2", {}), panel.ticket(true), "");
    EXPECT_EQ(panel.Note(), "справа: нет доступа");
}

TEST(FilesPanelTest, RootWord) {
    struct Case {
        std::vector<std::string> names;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{}, "Верхний уровень"},
        {{"C:\\", "D:\\"}, "Диски"},
        {{"C:\\", "/"}, "Верхний уровень"},
        {{"\\"}, "Верхний уровень"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(node::rootWord(P("", c.names)), c.want);
}

TEST(FilesPanelTest, SetProgress) {
    const node::Translator tr;
    struct Case {
        std::int64_t done, total;
        int pct;
    };
    const std::vector<Case> cases = {
        {0, 0, 0},   {5, 0, 0},  {1, 3, 33},
        {3, 3, 100}, {0, 10, 0}, {std::int64_t{1} << 61, std::int64_t{1} << 62, 50},
    };
    for (const Case& c : cases) {
        node::FilesPanel panel;
        int fired = 0;
        panel.Changed = [&] { ++fired; };
        panel.SetProgress(c.done, c.total, "отправлено", "1 из 2 · a");
        EXPECT_EQ(panel.Note(), "отправлено " + node::HumanSize(tr, c.done) + " из " +
                                    node::HumanSize(tr, c.total) + " (" + std::to_string(c.pct) +
                                    "%) · 1 из 2 · a");
        EXPECT_EQ(fired, 1);
    }
}

// Navigation sends the listing to the right place on the other computer.
TEST(FilesPanelTest, EnterBuildsTheRemotePath) {
    struct Case {
        std::string path, up, name, want;
    };
    const std::vector<Case> cases = {
        {"C:\\", "", "Users", "C:\\Users"},
        {"C:\\Users", "C:\\", "ann", "C:\\Users\\ann"},
        {"/home", "/", "Users", "/home\\Users"},
        {"", "", "D:\\", "D:\\"},
        {"C:\\", "", "..", ""},
        {"C:\\Users", "C:\\", "..", "C:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        Scripted peer({{"{\"path\":\"" + std::string("X") + "\",\"entries\":[]}\n"}});
        node::FilesPanel panel;
        node::FilesPanes s(panel);
        s.Client.Dial = peer.Link();
        node::Pane start = P(c.path, {});
        start.Up = c.up;
        panel.setPane(true, start, 0, "");
        s.Enter(true, c.name);
        s.Wait();
        const auto reqs = peer.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        node::FileReq want;
        want.Op = "list";
        want.Path = c.want;
        std::string line = node::EncodeFileReq(want);
        line.pop_back();
        EXPECT_EQ(reqs[0], line);
        EXPECT_EQ(panel.Snapshot(true).Path, "X");
    }
}

TEST(FilesPanelTest, RemoteListingFailures) {
    node::FilesPanel panel;
    node::FilesPanes s(panel);
    panel.setPane(true, P("/keep", {"a"}), 0, "");
    s.relist(true, "/x", {}, false);  // no Dial
    EXPECT_EQ(panel.Note(), "не удалось открыть папку: нет адреса");
    EXPECT_EQ(panel.Snapshot(true).Path, "/keep");

    Scripted bad({{"garbage\n"}, {"garbage\n"}});
    s.Client.Dial = bad.Link();
    panel.SetNote("%s", "");
    s.relist(true, "/x", {}, true);
    EXPECT_EQ(panel.Note(), "");
    s.relist(true, "/x", {}, false);
    EXPECT_TRUE(panel.Note().starts_with("не удалось прочитать список: ")) << panel.Note();
    EXPECT_EQ(panel.Snapshot(true).Path, "/keep");
}

TEST(FilesPanelTest, LocalListingAndStart) {
    testing_support::TempDir home;
    filestest::Put(home / "b", "1");
    filestest::Mkdir(home / "a");
    node::FilesPanel panel;
    node::FilesPanes s(panel);
    s.Home = [&] { return home.path(); };
    s.LocalRoots = [&] { return node::rootsFrom(home.path(), {}); };
    s.Start();
    s.Wait();
    const node::Pane left = panel.Snapshot(false);
    EXPECT_EQ(left.Path, home.path());
    ASSERT_EQ(left.Entries.size(), 2u);
    EXPECT_EQ(left.Entries[0].Name, "a");
    // No Dial: the right pane stays at the top level, with the note.
    EXPECT_EQ(panel.Snapshot(true).Path, "");
    EXPECT_EQ(panel.Note(), "не удалось открыть папку: нет адреса");

    // A folder that vanished: quiet changes nothing; loud shows it empty.
    panel.SetNote("%s", "");
    s.relist(false, home / "gone", {}, true);
    EXPECT_EQ(panel.Snapshot(false).Path, home.path());
    EXPECT_EQ(panel.Note(), "");
    s.relist(false, home / "gone", {}, false);
    EXPECT_EQ(panel.Snapshot(false).Path, home / "gone");
    EXPECT_TRUE(panel.Note().starts_with("слева: ")) << panel.Note();

    // Without a home folder the left pane lists the top level.
    node::FilesPanel top;
    node::FilesPanes t(top);
    t.Home = [] { return std::string(); };
    t.LocalRoots = [&] { return node::rootsFrom(home.path(), {}); };
    t.Start();
    t.Wait();
    EXPECT_EQ(top.Snapshot(false).Path, "");
    EXPECT_FALSE(top.Snapshot(false).Entries.empty());
}

// The rate rule: at once for the first item, then one delayed re-listing
// for every item that finishes within the interval after the last one.
TEST(RelistGateTest, AtMostOncePerInterval) {
    using Kick = node::RelistGate::Kick;
    const node::Time start{};
    node::RelistGate gate;
    gate.Every = 10s;
    const struct {
        std::chrono::seconds at;
        bool fired;  // the scheduled re-listing runs at `at`, no item finishes
        Kick want;
    } steps[] = {
        {0s, false, {.Now = true}},
        {1s, false, {.Wait = 9s}},
        {2s, false, {}},  // already scheduled
        {10s, true, {}},
        {12s, false, {.Wait = 8s}},
        {20s, true, {}},
        {30s, false, {.Now = true}},
        {45s, false, {.Now = true}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at.count());
        if (s.fired) {
            gate.fired(start + s.at);
            continue;
        }
        const Kick got = gate.kick(start + s.at);
        EXPECT_EQ(got.Now, s.want.Now);
        EXPECT_EQ(got.Wait, s.want.Wait);
    }
}

// The relister's own timer, without a fake: the delayed re-listing comes,
// and stop ends a long wait at once.
TEST(RelisterTest, OwnTimer) {
    std::mutex mu;
    std::condition_variable cv;
    int runs = 0;
    node::Relister r(50ms, [&] {
        std::lock_guard lock(mu);
        ++runs;
        cv.notify_all();
    });
    r.itemDone();
    r.itemDone();
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return runs == 2; }));
    }
    // The first item re-lists at once; the second waits an hour, and stop
    // ends that wait without a re-listing.
    std::atomic<int> once{0};
    {
        node::Relister hour(std::chrono::hours(1), [&] { ++once; });
        hour.itemDone();
        hour.itemDone();
        hour.stop();
        hour.itemDone();
    }
    EXPECT_EQ(once.load(), 1);
}

}  // namespace
