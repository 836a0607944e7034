// The files window's core against a recording window: rows, titles and the
// selection kept across pushes, choosing rows, and the commands. The left
// pane lists real folders of a temporary directory; the right pane is fed
// straight into the panel.
#include "app/files/fileswindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/text/uilang.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "support/hostconn.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// One Side call. Pushes for both panes share one list, and remote tells them apart.
struct Pushed {
    bool remote = false;
    std::string title;
    std::vector<fileRow> rows;
    std::vector<int> sel;
    bool scroll = false;
};

// One name prompt. check and done are kept so a test can play the user, trying names and then
// accepting one.
struct Asked {
    node::AskWords words;
    std::string initial;
    int stem = 0;
    filesUI::CheckFn check;
    filesUI::DoneFn done;
};

// Records every call; show may come from the pane controller's threads.
struct Recorder {
    // Guards all the lists below. Tests take it only around their own reads, since the window's
    // calls take it too.
    std::mutex mu;
    std::vector<Pushed> sides;
    std::vector<std::string> notes;
    std::vector<Asked> asks;
    std::vector<node::AskWords> confirms;
    // yeses[i] belongs to confirms[i]; both are appended under one lock.
    std::vector<std::function<void()>> yeses;
};

// The window owns its filesUI, so the records live in a Recorder that the test owns and that must
// outlive the window.
class FakeUI final : public filesUI {
  public:
    explicit FakeUI(Recorder& r) : r_(r) {}
    void Ask(const node::AskWords& words, const std::string& initial, int stem, CheckFn check,
             DoneFn done) override {
        std::lock_guard lock(r_.mu);
        r_.asks.push_back({words, initial, stem, std::move(check), std::move(done)});
    }
    void Confirm(const node::AskWords& words, std::function<void()> yes) override {
        std::lock_guard lock(r_.mu);
        r_.confirms.push_back(words);
        r_.yeses.push_back(std::move(yes));
    }
    void Note(const std::string& text) override {
        std::lock_guard lock(r_.mu);
        r_.notes.push_back(text);
    }
    void Side(bool remote, const std::string& title, const std::vector<fileRow>& rows,
              const std::vector<int>& sel, bool scroll) override {
        std::lock_guard lock(r_.mu);
        r_.sides.push_back({remote, title, rows, sel, scroll});
    }

  private:
    Recorder& r_;
};

// Every entry is a 10-byte file, even where the name suggests a folder or a drive; the tests that
// use it go by names, titles and sizes.
node::Pane pane(std::string path, std::string up, std::vector<std::string> names,
                std::vector<std::string> select = {}) {
    node::Pane p;
    p.Path = std::move(path);
    p.Up = std::move(up);
    for (auto& n : names)
        p.Entries.push_back({std::move(n), false, 10});
    p.Select = std::move(select);
    return p;
}

// Goes through rowEntries, so the up row is included where there is one. That is why the first
// real entry is row 1 in a folder and row 0 at the top level.
std::vector<std::string> rowNames(const node::Pane& p) {
    std::vector<std::string> out;
    for (const auto& e : rowEntries(p))
        out.push_back(e.Name);
    return out;
}

// Runs the choice of selected rows as a plain function of the new rows, the names picked before,
// the new pane and what was shown before.
TEST(FilesKeepRows, ChoosesByName) {
    // Nothing was shown before, so there is no folder to have stayed in or come from.
    const shownSide none{};
    // The second and third values are the folder that was shown and its parent. Going up is
    // recognised when that parent is the new pane's path.
    const shownSide inAlice{true, "/Users/alice", "/Users", {}};
    const shownSide inUsers{true, "/Users", "/", {}};
    const shownSide atRoot{true, "C:\\", "", {}};
    const shownSide inData{true, "C:\\Data", "C:\\", {}};
    // The trailing slash must not make the folder's own name come out empty.
    const shownSide inDataSlash{true, "/srv/data/", "/srv", {}};
    struct Case {
        const char* what;
        node::Pane p;
        std::set<std::string> picked;
        shownSide prev;
        keptRows want;
    };
    // Each result is the rows to select and whether to scroll. In the second case the rows are up
    // 0, alice 1, bob 2, carol 3; the pane asks for carol and alice and gets {1, 3}, in row order,
    // while the picked bob loses. In the same-folder case aaron is new and pushes bob from row 2
    // to 3, and "gone" matches nothing.
    const Case cases[] = {
        {"first push selects nothing", pane("/Users", "/", {"alice", "bob"}), {"bob"}, none, {}},
        {"the pane's own names win and scroll",
         pane("/Users", "/", {"alice", "bob", "carol"}, {"carol", "alice"}),
         {"bob"},
         inUsers,
         {{1, 3}, true}},
        {"the up row is never selected",
         pane("/Users", "/", {"alice"}, {"..", "alice"}),
         {},
         none,
         {{1}, true}},
        {"same folder keeps picked names, moved rows included, without scrolling",
         pane("/Users", "/", {"aaron", "alice", "bob"}),
         {"bob", "..", "gone"},
         inUsers,
         {{3}, false}},
        {"going up selects the folder come from",
         pane("/Users", "/", {"alice", "bob"}),
         {},
         inAlice,
         {{1}, true}},
        {"going up from a root selects its whole path",
         pane("", "", {"C:\\", "D:\\"}),
         {},
         atRoot,
         {{0}, true}},
        {"going up on a Windows drive",
         pane("C:\\", "", {"Data", "Windows"}),
         {},
         inData,
         {{1}, true}},
        {"a trailing slash does not hide the name",
         pane("/srv", "/", {"data"}),
         {},
         inDataSlash,
         {{1}, true}},
        {"a vanished folder gives no selection and no scroll",
         pane("/Users", "/", {"bob"}),
         {},
         inAlice,
         {}},
        {"another folder selects nothing", pane("/tmp", "/", {"alice"}), {"alice"}, inAlice, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keepRows(rowNames(c.p), c.picked, c.p, c.prev), c.want);
    }
}

// Both slash kinds separate steps on any system, since the other computer may run Windows, and
// trailing ones are dropped first. A path of slashes alone has no last step and gives an empty
// string.
TEST(FilesKeepRows, LastStep) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/alice", "alice"}, {"/Users/alice/", "alice"},
        {"C:\\Data\\x", "x"},      {"C:\\Data\\", "Data"},
        {"name", "name"},          {"/", ""},
        {"a/b\\c", "c"},           {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(lastStep(in), want) << in;
}

// Each test gets a fresh directory tree and a window without a connection. The left pane is listed
// from disk and the right one is fed by hand.
class FilesWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerLangs();
        lang::Set("en");
        char tmpl[] = "/tmp/zmfileswin.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "alice" / "docs");
        fs::create_directories(root_ / "bob");
        // "hello" gives the 5 bytes that the size column and the rename words are checked against.
        std::ofstream(root_ / "alice" / "notes.txt") << "hello";
        // 3000 / 1024 is 2.93, shown as "2.9 KB".
        std::ofstream(root_ / "alice" / "big.bin") << std::string(3000, 'x');
        // The null connection leaves the right side with just its name, "server".
        win_ =
            std::make_shared<filesWindow>(nullptr, filesWindow::Reach{{}, "server", false, nullptr},
                                          std::make_unique<FakeUI>(rec_));
    }
    void TearDown() override {
        // The window goes first, so it is no longer using the tree when that is removed.
        win_.reset();
        fs::remove_all(root_);
    }

    // Lists a real folder into the left pane, as the pane controller does.
    void listLeft(const fs::path& p) {
        // relist puts the folder in the pane; Wait then lets any work still running finish, so the
        // pushes can be counted.
        win_->panes().relist(false, p.string(), {}, false);
        win_->panes().Wait();
    }
    // Searches from the newest push back and returns a copy, so the caller holds no lock
    // afterwards.
    Pushed lastSide(bool remote) {
        std::lock_guard lock(rec_.mu);
        for (auto it = rec_.sides.rbegin(); it != rec_.sides.rend(); ++it) {
            if (it->remote == remote) return *it;
        }
        // ADD_FAILURE marks the test failed but does not stop it, so an empty push is returned to
        // go on with.
        ADD_FAILURE() << "nothing pushed";
        return {};
    }
    // Counts both sides together.
    std::size_t pushes() {
        std::lock_guard lock(rec_.mu);
        return rec_.sides.size();
    }
    // Row numbers are good only for the last push of that side, so tests look them up again after
    // each listing.
    int rowOf(bool remote, const std::string& name) {
        const auto rows = lastSide(remote).rows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].Name == name) return static_cast<int>(i);
        }
        ADD_FAILURE() << name << " not shown";
        return -1;
    }

    fs::path root_;
    Recorder rec_;
    // Declared after rec_ and so destroyed before it: the FakeUI inside holds a reference to the
    // recorder.
    std::shared_ptr<filesWindow> win_;
};

// Pushes are counted as well as read, because a side whose table did not change must not be pushed
// again.
TEST_F(FilesWindowTest, RowsTitlesAndPushesPerSide) {
    win_->panelForTests().setPane(true, pane("", "", {"C:\\", "D:\\"}), 0, "");
    ASSERT_EQ(pushes(), 2u);  // the first show pushes both sides
    {
        std::lock_guard lock(rec_.mu);
        EXPECT_FALSE(rec_.sides[0].remote);
        EXPECT_EQ(rec_.sides[0].title, "This computer   \u00B7   Top level");
        EXPECT_TRUE(rec_.sides[0].rows.empty());
        EXPECT_EQ(rec_.sides[1].title, "server   \u00B7   Drives");
        // At the top level there is no up row.
        EXPECT_EQ(rec_.sides[1].rows[0], (fileRow{"C:\\", false, "10 B", false}));
        // One show pushed two tables but a single note.
        EXPECT_EQ(rec_.notes.size(), 1u);
    }

    listLeft(root_ / "alice");
    ASSERT_EQ(pushes(), 3u);  // only the changed side
    const Pushed left = lastSide(false);
    EXPECT_EQ(left.title, "This computer   \u00B7   " + (root_ / "alice").string());
    // The up row, then the folder, then the two files by name: docs stands before big.bin because
    // folders come first.
    ASSERT_EQ(left.rows.size(), 4u);
    EXPECT_EQ(left.rows[0], (fileRow{".. up", true, "", true}));
    EXPECT_EQ(left.rows[1], (fileRow{"docs", true, "", false}));
    EXPECT_EQ(left.rows[2], (fileRow{"big.bin", false, "2.9 KB", false}));
    EXPECT_EQ(left.rows[3], (fileRow{"notes.txt", false, "5 B", false}));

    // A note alone pushes no table, but the note goes out every time.
    win_->panelForTests().SetNote("%s", "hello");
    EXPECT_EQ(pushes(), 3u);
    std::lock_guard lock(rec_.mu);
    EXPECT_EQ(rec_.notes.back(), "hello");
    // One note for each show so far: the right pane's, the listing's and this one.
    EXPECT_EQ(rec_.notes.size(), 3u);
}

// A default Reach has no name, and the title falls back to general words.
TEST_F(FilesWindowTest, UnnamedComputerIsThatComputer) {
    auto w = std::make_shared<filesWindow>(nullptr, filesWindow::Reach{},
                                           std::make_unique<FakeUI>(rec_));
    // Any note causes the first show, which pushes both sides, so no listing is needed to get a
    // title.
    w->panelForTests().SetNote("%s", "x");
    EXPECT_EQ(lastSide(true).title, "That computer   \u00B7   Top level");
}

// Selection arrives as row numbers but is kept by name, so it survives a new listing.
TEST_F(FilesWindowTest, ChoosingSkipsUpRowAndStaleNumbers) {
    listLeft(root_ / "alice");
    // Row 0 is the up row, and 99 and -1 lie outside the table; all three are dropped without a
    // failure.
    win_->setSelection(false, {0, rowOf(false, "notes.txt"), 99, -1, rowOf(false, "docs")});
    const auto chosen = win_->chosen(false);
    ASSERT_EQ(chosen.size(), 2u);
    // The entries come in the order of the numbers given, not in row order: docs stands above
    // notes.txt in the table.
    EXPECT_EQ(chosen[0].Name, "notes.txt");
    EXPECT_EQ(chosen[1].Name, "docs");
    EXPECT_TRUE(chosen[1].Dir);

    // Listed again with a new file before it, the same name stays selected
    // and nothing scrolls; a removed name drops out.
    std::ofstream(root_ / "alice" / "aaa.txt") << "a";
    fs::remove_all(root_ / "alice" / "docs");
    listLeft(root_ / "alice");
    const Pushed again = lastSide(false);
    // docs was selected too, but it is gone from the disk, so only notes.txt is left.
    EXPECT_EQ(again.sel, std::vector<int>{rowOf(false, "notes.txt")});
    EXPECT_FALSE(again.scroll);
}

// Opening a folder row lists that folder, and opening row 0 goes back to its parent.
TEST_F(FilesWindowTest, OpeningRowsGoesDownAndUp) {
    listLeft(root_);
    win_->activate(false, rowOf(false, "alice"));
    win_->panes().Wait();
    EXPECT_EQ(win_->panelForTests().Snapshot(false).Path, (root_ / "alice").string());

    // Taken after Wait, so no push from opening alice can arrive between the two counts.
    const std::size_t before = pushes();
    win_->activate(false, 57);  // outside the rows: nothing
    win_->activate(false, -1);
    win_->panes().Wait();
    EXPECT_EQ(pushes(), before);

    win_->activate(false, 0);  // the up row
    win_->panes().Wait();
    EXPECT_EQ(win_->panelForTests().Snapshot(false).Path, root_.string());
    const Pushed up = lastSide(false);
    // Going up selects the folder just left and scrolls to it, as in the keepRows cases.
    EXPECT_EQ(up.sel, std::vector<int>{rowOf(false, "alice")});
    EXPECT_TRUE(up.scroll);
}

// Rename acts on one entry; none and several are each answered with a note of their own and no
// prompt.
TEST_F(FilesWindowTest, RenameNeedsExactlyOneRow) {
    listLeft(root_ / "alice");
    const std::pair<std::vector<int>, const char*> cases[] = {
        {{}, "files.op.none"},
        {{0}, "files.op.none"},  // the up row is never chosen
        {{rowOf(false, "docs"), rowOf(false, "notes.txt")}, "files.rename.one"},
    };
    for (const auto& [sel, key] : cases) {
        win_->setSelection(false, sel);
        win_->rename(false);
        // Taken after rename has returned, because rename leaves its note through the FakeUI,
        // which locks the same mutex. It is freed at the end of each round.
        std::lock_guard lock(rec_.mu);
        EXPECT_TRUE(rec_.asks.empty());
        EXPECT_EQ(rec_.notes.back(), lang::T(key));
    }

    win_->setSelection(false, {rowOf(false, "notes.txt")});
    win_->rename(false);
    std::lock_guard lock(rec_.mu);
    ASSERT_EQ(rec_.asks.size(), 1u);
    const Asked& a = rec_.asks[0];
    EXPECT_EQ(a.initial, "notes.txt");
    // The stem is the part before the extension: "notes" is 5 characters long.
    EXPECT_EQ(a.stem, 5);
    EXPECT_EQ(a.words.Label, win_->panes().RenameWords(false, {"notes.txt", false, 5}).Label);
    // Here a value means the name is accepted. The bridge's goFilesCheck is the other way round:
    // there a value is the refusal.
    EXPECT_TRUE(a.check("notes.txt").has_value());  // its own name is no clash
    // big.bin is another entry of the same folder, so taking its name would clash.
    EXPECT_FALSE(a.check("big.bin").has_value());
    EXPECT_FALSE(a.check("").has_value());
}

TEST_F(FilesWindowTest, NewFolderProposesAFreeName) {
    // Made before the listing, so the pane shows the name as taken when the proposal is worked
    // out.
    fs::create_directories(root_ / "bob" / "New folder");
    listLeft(root_ / "bob");
    win_->newFolder(false);
    std::lock_guard lock(rec_.mu);
    ASSERT_EQ(rec_.asks.size(), 1u);
    // "New folder" is in use, so the proposal counts on from 2. A folder name has no stem to mark,
    // hence the -1 below.
    EXPECT_EQ(rec_.asks[0].initial, "New folder (2)");
    EXPECT_EQ(rec_.asks[0].stem, -1);
    EXPECT_FALSE(rec_.asks[0].check("New folder").has_value());
    EXPECT_TRUE(rec_.asks[0].check("Other").has_value());
}

// Plays the user through a whole round: accepts a name, then says yes to deleting what was made.
TEST_F(FilesWindowTest, DoneAndYesRunTheActions) {
    listLeft(root_ / "bob");
    win_->newFolder(false);
    filesUI::DoneFn done;
    {
        std::lock_guard lock(rec_.mu);
        ASSERT_EQ(rec_.asks.size(), 1u);
        // Copied out so that it runs without the lock; the action leaves notes through the FakeUI,
        // which takes the same mutex.
        done = rec_.asks[0].done;
    }
    done("made");
    win_->panes().Wait();
    EXPECT_TRUE(fs::is_directory(root_ / "bob" / "made"));

    // Listed again so that the new folder has a row to select.
    listLeft(root_ / "bob");
    win_->setSelection(false, {rowOf(false, "made")});
    win_->remove(false);
    std::function<void()> yes;
    {
        std::lock_guard lock(rec_.mu);
        ASSERT_EQ(rec_.confirms.size(), 1u);
        yes = rec_.yeses[0];
    }
    // The entries were fixed when asked: a later selection changes nothing.
    win_->setSelection(false, {});
    yes();
    win_->panes().Wait();
    // The folder went although the selection was emptied before the yes.
    EXPECT_FALSE(fs::exists(root_ / "bob" / "made"));
    // The notes the actions left are whole sentences of the catalogue.
    std::lock_guard lock(rec_.mu);
    // A percent sign in a note would be a placeholder that was never filled in.
    for (const auto& n : rec_.notes)
        EXPECT_EQ(n.find('%'), std::string::npos) << n;
}

// The up row counts as no selection, so there is nothing to confirm and only a note is left.
TEST_F(FilesWindowTest, DeleteWithNothingSelectedAsksNothing) {
    listLeft(root_ / "alice");
    win_->setSelection(false, {0});  // the up row only
    win_->remove(false);
    win_->panes().Wait();
    std::lock_guard lock(rec_.mu);
    EXPECT_TRUE(rec_.confirms.empty());
    EXPECT_EQ(rec_.notes.back(), lang::T("files.op.none"));
}

// At the top level there is no folder to make, rename or delete in.
TEST_F(FilesWindowTest, TopLevelActionsOnlyNote) {
    win_->panelForTests().setPane(true, pane("", "", {"C:\\"}), 0, "");
    // With no up row here, row 0 is a real entry. The refusal therefore comes from the level, as
    // the note's key shows, and not from an empty selection.
    win_->setSelection(true, {0});
    win_->newFolder(true);
    win_->rename(true);
    win_->remove(true);
    std::lock_guard lock(rec_.mu);
    EXPECT_TRUE(rec_.asks.empty());
    EXPECT_TRUE(rec_.confirms.empty());
    EXPECT_EQ(rec_.notes.back(), lang::T("files.op.top"));
}

// A connection with no host address goes through the relay, and its panes are listed again every
// ten seconds. With an address the interval is zero.
TEST(FilesWindowLink, RelayRouteRelistsEveryTenSeconds) {
    const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
        {"", std::chrono::seconds(10)},
        {"192.168.1.20", {}},
    };
    for (const auto& [host, want] : cases) {
        std::shared_ptr<node::HostConn> c =
            node::HostConnForTests::Make({.Host = host}, "", "id", 0, "pc", "", nullptr);
        auto w = newFilesWindow(c, nullptr);
        EXPECT_EQ(w->panes().RelistEvery, want) << host;
        EXPECT_EQ(w->panes().Name, "pc");
        // The window holds the very connection it was given, not a copy.
        EXPECT_EQ(w->conn(), c);
    }
}

}  // namespace
}  // namespace app
