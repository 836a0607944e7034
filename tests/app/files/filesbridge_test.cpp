// The files window's bridge against a recording native window: the asks
// registry, the answers and where they run, replacing and closing windows,
// and pushes of a replaced window.
#include "app/files/filesbridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/text/uilang.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "support/hostconn.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A command connection that only notes being closed.
class CmdProbe final : public base::Conn {
  public:
    // Atomic, so the test can read it without a lock even when the close comes from another
    // thread.
    std::atomic<bool> closed{false};
    // Every read fails at once instead of blocking, so a request sent over the probe ends without
    // an answer and nothing can hang on it.
    base::Result<std::size_t> Read(std::span<std::uint8_t>) override {
        return base::Fail(base::Error("probe"));
    }
    // Writes are taken and dropped, so a request goes wrong at the read that follows it and not
    // here.
    base::Status Write(std::span<const std::uint8_t>) override { return {}; }
    void Close() override { closed = true; }
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return {}; }
    std::string LocalAddr() const override { return {}; }
};

// One uiFilesSide call. The three vectors run in parallel: index i in names, kinds and sizes is
// the same table row.
struct SideCall {
    int side = 0;
    std::string title;
    std::vector<std::string> names;
    std::vector<int> kinds;
    std::vector<std::string> sizes;
};

// Holds both kinds of prompt. For a plain question confirm is true, initial is empty and stem is
// 0; a name prompt carries all its values and has confirm false.
struct AskCall {
    int ask = 0;
    std::string label, hint, ok, cancel, initial;
    int stem = 0;
    bool confirm = false;
};

// Calls may come from the pane controller's threads, so each one records under mu. The mutex is
// not recursive: a test that holds it must let go before calling into the bridge, since a push
// arriving on the same thread would lock it again.
class FakeNative final : public NativeFiles {
  public:
    std::mutex mu;
    std::vector<FilesOpenArgs> opens;
    std::vector<SideCall> sides;
    std::vector<std::string> notes;
    std::vector<AskCall> asks;

    void uiFilesOpen(const FilesOpenArgs& a) override {
        std::lock_guard lock(mu);
        opens.push_back(a);
    }
    // The unnamed selection and scroll arguments are not kept; fileswindow_test.cpp checks those
    // one layer below.
    void uiFilesSide(int side, const std::string& title, const std::vector<std::string>& names,
                     const std::vector<int>& kinds, const std::vector<std::string>& sizes,
                     const std::vector<int>&, bool) override {
        std::lock_guard lock(mu);
        sides.push_back({side, title, names, kinds, sizes});
    }
    void uiFilesAsk(int ask, const std::string& label, const std::string& hint,
                    const std::string& ok, const std::string& cancel, const std::string& initial,
                    int stem) override {
        std::lock_guard lock(mu);
        asks.push_back({ask, label, hint, ok, cancel, initial, stem, false});
    }
    // Lands in the same list as the name prompts, so asks keeps the order in which both kinds
    // came.
    void uiFilesConfirm(int ask, const std::string& label, const std::string& hint,
                        const std::string& ok, const std::string& cancel) override {
        std::lock_guard lock(mu);
        asks.push_back({ask, label, hint, ok, cancel, {}, 0, true});
    }
    void uiFilesNote(const std::string& text) override {
        std::lock_guard lock(mu);
        notes.push_back(text);
    }
    void uiFilesLoop() override {}
};

// The caller passes a shared probe and keeps its own pointer, so closed can still be read after
// the window and its connection are gone.
std::shared_ptr<node::HostConn> probeConn(const std::string& name, std::shared_ptr<CmdProbe> cmd) {
    return node::HostConnForTests::Make({.Host = "127.0.0.1", .Ports = {.Cmd = 1}}, "127.0.0.1",
                                        "0123456789abcdef", 0, name, "", std::move(cmd));
}

// native_ is declared before bridge_ and so destroyed after it: the bridge never outlives the
// window it was given.
class FilesBridgeTest : public ::testing::Test {
  protected:
    // The language is fixed before anything opens, because the tests compare with English text
    // such as "New folder".
    void SetUp() override {
        registerLangs();
        lang::Set("en");
        bridge_.setNative(native_);
    }
    FakeNative native_;
    FilesBridge bridge_;
};

// Follows asks from number to answer: each gets the next number, can be checked while it is open,
// and is answered once at most. Unknown or used numbers are ignored.
TEST_F(FilesBridgeTest, AskNumbersAndAnswers) {
    std::mutex mu;
    std::vector<std::string> done;
    int yeses = 0;
    // Starts true and is cleared if a name answer runs on the test's own thread, which here stands
    // for the main thread.
    std::atomic<bool> offMain{true};
    const auto mainID = std::this_thread::get_id();
    // The three parts are the check, what to do with an accepted name, and what to do on a yes. A
    // name prompt leaves the third empty.
    auto nameAsk = [&] {
        return filesAsk{[](const std::string& t) -> base::Status {
                            if (t == "bad") return base::Fail("refused");
                            return {};
                        },
                        [&](const std::string& t) {
                            if (std::this_thread::get_id() == mainID) offMain = false;
                            std::lock_guard lock(mu);
                            done.push_back(t);
                        },
                        {}};
    };
    EXPECT_EQ(bridge_.addAsk(nameAsk()), 1);
    bridge_.goFilesAnswer(1, false, "cancelled");  // runs nothing
    EXPECT_EQ(bridge_.addAsk(nameAsk()), 2);       // numbers are never reused
    // A check returns the refusal's text, or nothing when the name is allowed. It does not use up
    // the ask, so number 2 can be checked again and then answered.
    EXPECT_EQ(bridge_.goFilesCheck(2, "bad"), std::optional<std::string>("refused"));
    EXPECT_EQ(bridge_.goFilesCheck(2, "good"), std::nullopt);
    EXPECT_EQ(bridge_.goFilesCheck(1, "bad"), std::nullopt);   // answered: gone
    EXPECT_EQ(bridge_.goFilesCheck(77, "bad"), std::nullopt);  // never given
    bridge_.goFilesAnswer(2, true, "kept");
    bridge_.goFilesAnswer(2, true, "again");  // a second answer is ignored
    bridge_.goFilesAnswer(77, true, "never");
    // A yes-or-no question fills only the third part.
    const int q = bridge_.addAsk({{}, {}, [&] {
                                      std::lock_guard lock(mu);
                                      ++yeses;
                                  }});
    EXPECT_EQ(q, 3);
    EXPECT_EQ(bridge_.goFilesCheck(q, "bad"), std::nullopt);  // a question has no check
    // With false the ask is looked at and left in place; the answer below still finds it and runs
    // its yes.
    EXPECT_TRUE(bridge_.peekAsk(q, false).has_value());
    bridge_.goFilesAnswer(q, true, "");
    EXPECT_FALSE(bridge_.peekAsk(q, false).has_value());
    bridge_.close();  // waits for the answers' tasks
    // No lock is needed for done and yeses here, since close has waited for the tasks that write
    // them. Only the first accepted answer to ask 2 is left.
    EXPECT_EQ(done, std::vector<std::string>{"kept"});
    EXPECT_EQ(yeses, 1);
    EXPECT_TRUE(offMain);
}

// One window exists at a time, and opening another replaces it. The bool given to openFiles
// decides whether the connection is closed along with its window.
TEST_F(FilesBridgeTest, OpeningReplacesAndClosesOnlyOwnedConnections) {
    auto cmd1 = std::make_shared<CmdProbe>();
    auto cmd2 = std::make_shared<CmdProbe>();
    auto cmd3 = std::make_shared<CmdProbe>();
    bridge_.openFiles(probeConn("first", cmd1), true);
    auto first = bridge_.filesSession();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->own);
    // The remote window that lends its connection keeps it.
    const auto lent = probeConn("second", cmd2);
    // The local pointer keeps the lent connection alive whatever the bridge does with its window.
    bridge_.openFiles(lent, false);
    EXPECT_TRUE(cmd1->closed);  // owned by the replaced window
    bridge_.openFiles(probeConn("third", cmd3), true);
    EXPECT_FALSE(cmd2->closed);  // not owned: the remote window keeps using it
    {
        // The inner scope frees the native window's lock before goFilesClosed is called.
        std::lock_guard lock(native_.mu);
        ASSERT_EQ(native_.opens.size(), 3u);
        EXPECT_EQ(native_.opens[1].Title, "Files — second");
        EXPECT_EQ(native_.opens[2].Title, "Files — third");
        EXPECT_EQ(native_.opens[2].Note, lang::T("files.note.reading"));
        EXPECT_EQ(native_.opens[2].Quit, lang::T("menu.quit"));
        EXPECT_EQ(native_.opens[2].Delete, lang::T("files.btn.delete"));
    }
    EXPECT_EQ(bridge_.filesSession()->conn()->Name(), "third");

    // Closing by the user ends an owned connection just as replacing does, and leaves no session
    // behind.
    bridge_.goFilesClosed();
    EXPECT_TRUE(cmd3->closed);
    EXPECT_EQ(bridge_.filesSession(), nullptr);
    // Without a window every callback does nothing.
    bridge_.goFilesSelect(0, {1});
    bridge_.goFilesActivate(0, 0);
    bridge_.goFilesDrop({"/tmp/x"});
    bridge_.goFilesRename(1);
    bridge_.close();
}

// Two windows are alive at once here, since old keeps the replaced one. Only pushes of the current
// one may reach the native window.
TEST_F(FilesBridgeTest, PushesOfAReplacedWindowAreDropped) {
    bridge_.openFiles(probeConn("old", std::make_shared<CmdProbe>()), true);
    auto old = bridge_.filesSession();
    // Both windows finish their first listings before the counts are taken; a late push would
    // otherwise be counted as a leak or as the expected one.
    old->panes().Wait();  // its first listings
    bridge_.openFiles(probeConn("new", std::make_shared<CmdProbe>()), true);
    auto current = bridge_.filesSession();
    current->panes().Wait();
    std::size_t sides = 0, notes = 0;
    {
        std::lock_guard lock(native_.mu);
        sides = native_.sides.size();
        notes = native_.notes.size();
    }
    node::Pane p;
    p.Path = "C:\\";
    p.Entries = {{"Data", true, 0}, {"x.txt", false, 2048}};
    p.Remote = true;
    // Drives the replaced window's panel directly, as a listing that finishes late would.
    old->panelForTests().setPane(true, p, 0, "");
    {
        std::lock_guard lock(native_.mu);
        EXPECT_EQ(native_.sides.size(), sides);
        EXPECT_EQ(native_.notes.size(), notes);
    }
    // The same pane on the current window gives exactly one more table and one more note, which
    // shows that the silence above came from the replacement and not from the data.
    current->panelForTests().setPane(true, p, 0, "");
    std::lock_guard lock(native_.mu);
    ASSERT_EQ(native_.sides.size(), sides + 1);
    const SideCall& s = native_.sides.back();
    EXPECT_EQ(s.side, 1);
    EXPECT_EQ(s.title, "new   \u00B7   C:\\");
    EXPECT_EQ(s.names, (std::vector<std::string>{".. up", "Data", "x.txt"}));
    EXPECT_EQ(s.kinds, (std::vector<int>{kRowUp, kRowFolder, kRowFile}));
    // The size column is filled for files only: 2048 / 1024 gives "2.0 KB".
    EXPECT_EQ(s.sizes, (std::vector<std::string>{"", "", "2.0 KB"}));
    EXPECT_EQ(native_.notes.size(), notes + 1);
}

// Takes one prompt the whole way: the native ask, its check, the answer by number, and the folder
// on disk.
TEST_F(FilesBridgeTest, PromptsGoThroughTheRegistry) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/zmfilesbridge.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    bridge_.openFiles(probeConn("pc", std::make_shared<CmdProbe>()), true);
    auto w = bridge_.filesSession();
    w->panes().Wait();
    // Points the left pane at the temporary directory, so the new folder is made there.
    w->panes().relist(false, dir.string(), {}, false);
    bridge_.goFilesNewFolder(0);
    // The number is copied out so the lock can be released before the answer is given.
    int ask = 0;
    {
        std::lock_guard lock(native_.mu);
        ASSERT_EQ(native_.asks.size(), 1u);
        const AskCall& a = native_.asks[0];
        EXPECT_FALSE(a.confirm);
        EXPECT_EQ(a.cancel, "Cancel");
        EXPECT_EQ(a.label, w->panes().NewFolderWords(false).Label);
        EXPECT_EQ(a.initial, "New folder");
        EXPECT_EQ(a.stem, -1);
        ask = a.ask;
    }
    // The refusal leaves the ask open, so the answer below still counts.
    EXPECT_EQ(bridge_.goFilesCheck(ask, ""),
              std::optional<std::string>(lang::T("files.name.empty")));
    bridge_.goFilesAnswer(ask, true, "made here");
    // The order matters: close waits for the task that runs the answer, and that task starts the
    // work Wait then waits for. The other way round, Wait could return before the work began.
    bridge_.close();    // the answer's task
    w->panes().Wait();  // the folder it started
    EXPECT_EQ(w->panelForTests().Note(), lang::T("files.mkdir.done", "made here"));
    EXPECT_TRUE(fs::is_directory(dir / "made here"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace app
