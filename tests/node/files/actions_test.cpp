// File actions: the proposed names and selections, the prompt texts, the
// checks of typed names, and the actions against a scripted other computer
// and on this one.
#include "node/files/actions.h"

#include <gtest/gtest.h>

#include <map>

#include "node/files/errors.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/names.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/sessionfix.h"

namespace {

using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Scripted;

// Each entry is a plain file with 1 as its last field; a test that needs folders sets Dir
// afterwards, as Show does, or writes the entry out.
std::vector<node::FileEntry> Entries(std::vector<std::string> names) {
    std::vector<node::FileEntry> out;
    for (auto& n : names)
        out.push_back({n, false, 1});
    return out;
}

// The English catalogue texts the questions are built from.
node::Translator English() {
    // Static because the lambda below is called after this function has returned and reads the map
    // without capturing it. The transparent std::less<> lets find take the string_view key without
    // making a string of it.
    static const std::map<std::string, std::string, std::less<>> texts = {
        {"files.where.here", "on this computer"},
        {"files.where.named", "on %s"},
        {"files.where.there", "on that computer"},
        {"files.del.file", "Delete “%s” %s?"},
        {"files.del.dir", "Delete the folder “%s” and everything in it %s?"},
        {"files.del.few", "Delete %s %s?"},
        {"files.del.quoted", "“%s”"},
        {"files.del.many", "Delete all %d selected items %s?"},
        {"files.del.forever",
         "This is permanent: there is no Recycle Bin here, it cannot be undone."},
        {"files.del.forever.dirs",
         "Folders go with everything in them. This is permanent: there is no Recycle Bin here, "
         "it cannot be undone."},
        {"files.mkdir.default", "New folder"},
    };
    return [](std::string_view key) {
        auto it = texts.find(key);
        // A key not in the map gives an empty text, so a misspelt key shows up as a hole in the
        // expected question.
        return it == texts.end() ? std::string() : it->second;
    };
}

TEST(FilesActionsTest, FreshFolderName) {
    struct Case {
        std::vector<std::string> names;
        std::string want;
    };
    // Taken names are compared without regard to case: "New folder" and "new folder (2)" together
    // push the proposal to (3). Numbering starts at 2, and a lone "New folder (2)" leaves the
    // plain name free.
    const std::vector<Case> cases = {
        {{}, "New folder"},
        {{"other"}, "New folder"},
        {{"New folder", "new folder (2)"}, "New folder (3)"},
        {{"NEW FOLDER"}, "New folder (2)"},
        {{"New folder (2)"}, "New folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::FreshFolderName(Entries(c.names), English()), c.want);
    }
    // The plain name and every number up to 9999 are taken. The search ends there and returns the
    // last name although it is in the list, so a caller can't rely on the proposal being free.
    std::vector<std::string> all = {"New folder"};
    for (int i = 2; i <= 9999; ++i)
        all.push_back("New folder (" + std::to_string(i) + ")");
    EXPECT_EQ(node::FreshFolderName(Entries(all), English()), "New folder (9999)");
    // With no translator given, the built-in Russian text is used.
    EXPECT_EQ(node::FreshFolderName({}), "Новая папка");
}

// The length is counted in UTF-16 units, not in bytes or characters: "Отчёт" is 10 bytes and gives
// 5, while the single emoji is 4 bytes and gives 2. The stem ends at the last dot, so
// "archive.tar.gz" gives 11. A leading dot starts no extension, and a folder's name counts whole.
TEST(FilesActionsTest, StemLength) {
    struct Case {
        std::string name;
        bool dir;
        std::size_t want;
    };
    const std::vector<Case> cases = {
        {"archive.tar.gz", false, 11},
        {".profile", false, 8},
        {"a.b", true, 3},
        {"noext", false, 5},
        {"Отчёт.pdf", false, 5},
        {"😀.txt", false, 2},
        {"", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(node::StemLength(c.name, c.dir), c.want) << c.name;
}

TEST(FilesActionsTest, PickAfterDelete) {
    struct Case {
        std::vector<std::string> deleted;
        std::vector<std::string> want;
    };
    // A survivor after the deleted entries is preferred, else the nearest one before them: without
    // b and c it is d, without c and d it is b. Deleting d and a gives c, the neighbour of d, and
    // not b, which follows a. Nothing is picked when nobody survives or the deleted name isn't in
    // the list.
    const std::vector<Case> cases = {
        {{"b", "c"}, {"d"}}, {{"c", "d"}, {"b"}}, {{"a", "b", "c", "d"}, {}},
        {{"x"}, {}},         {{"d", "a"}, {"c"}}, {{"a"}, {"b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::PickAfterDelete(Entries({"a", "b", "c", "d"}), c.deleted), c.want);
    }
}

TEST(FilesActionsTest, Reasons) {
    struct Case {
        base::Status err;
        std::string want;
    };
    // Known codes and ENOENT are turned into fixed wording, whatever text came with them. An empty
    // or unfamiliar code leaves the other side's own text, and a success gives an empty reason.
    const std::vector<Case> cases = {
        {{}, ""},
        {base::Fail(node::RemoteError("busy", "занято")), "занято другой программой"},
        {base::Fail(node::RemoteError("exists", "есть")), "это имя там уже занято"},
        {base::Fail(node::RemoteError("", "странное")), "странное"},
        {base::Fail(node::RemoteError("other", "иное")), "иное"},
        {base::Fail(base::SysError(ENOENT, "open x")), "этого там уже нет"},
        {base::Fail(base::Error("без кода")), "без кода"},
        {base::Fail(node::OldServer()), node::OldServer().Message()},
        {base::Fail(node::NameError{"dots", ""}.Err()), node::NameError{"dots", ""}.Text()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(node::Reason(c.err), c.want);
}

class FilesActionsSessionTest : public ::testing::Test {
  protected:
    // Puts a listing straight into the panel, with no disk or peer involved. dirs marks entries by
    // position and may be shorter than names, the rest staying files; a longer one would index
    // past the entries.
    void Show(bool remote, const std::string& path, std::vector<std::string> names,
              std::vector<bool> dirs = {}) {
        node::Pane p;
        p.Path = path;
        p.Entries = Entries(names);
        for (std::size_t i = 0; i < dirs.size(); ++i)
            p.Entries[i].Dir = dirs[i];
        panel.setPane(remote, p, 0, "");
    }

    // Declared before panes, which is built on it: members are initialised in this order and
    // destroyed in the reverse one.
    node::FilesPanel panel;
    node::FilesPanes panes{panel};
};

TEST_F(FilesActionsSessionTest, DeleteQuestions) {
    panes.Client.Translate = English();
    panes.Name = "Office";
    Show(false, "/l", {"a", "b", "c", "d"});
    Show(true, "C:\\r", {"X"}, {true});
    struct Case {
        bool remote;
        std::vector<node::FileEntry> sel;
        std::string label;
        // Whether the hint opens with the warning about folders. It is false for a single folder,
        // whose question already says that everything in it goes.
        bool dirsWarning;
    };
    const auto A = Entries({"a", "b", "c", "d"});
    // Up to three names are quoted one by one; four are only counted. One folder has a question of
    // its own, but in a selection of several it is listed like a file and the hint carries the
    // warning.
    const std::vector<Case> cases = {
        {false, {A[0]}, "Delete “a” on this computer?", false},
        {false, {A[0], A[1], A[2]}, "Delete “a”, “b”, “c” on this computer?", false},
        {false, A, "Delete all 4 selected items on this computer?", false},
        {true, {{"X", true, 0}}, "Delete the folder “X” and everything in it on Office?", false},
        {true, {{"X", true, 0}, {"f", false, 1}}, "Delete “X”, “f” on Office?", true},
    };
    for (const Case& c : cases) {
        const node::AskWords w = panes.DeleteWords(c.remote, c.sel);
        EXPECT_EQ(w.Label, c.label);
        EXPECT_EQ(w.Hint.starts_with("Folders go"), c.dirsWarning) << w.Hint;
    }
    panes.Name.clear();
    EXPECT_EQ(panes.DeleteWords(true, {{"f", false, 1}}).Label, "Delete “f” on that computer?");
}

TEST_F(FilesActionsSessionTest, CheckNewName) {
    Show(false, "/l", {"Report.PDF", "notes.txt"});
    Show(true, "C:\\r", {"a"});
    struct Case {
        bool remote;
        std::string name;
        // The name the entry has now, when renaming; empty for a new entry. It is left out of the
        // search for taken names, so "Report.PDF" may become "report.pdf", while "NOTES.txt" still
        // runs into notes.txt.
        std::string current;
        std::string code;  // "" accepted
    };
    // A colon passes in the local folder but not under C:\r, where the reserved name "con" and the
    // question mark are refused too. A backslash is refused on both sides.
    const std::vector<Case> cases = {
        {false, "report.pdf", "Report.PDF", ""},
        {false, "NOTES.txt", "Report.PDF", "badname"},
        {false, "fresh", "", ""},
        {false, "", "", "badname"},
        {false, "a:b.txt", "", ""},
        {false, "a\\b", "", "badname"},
        {true, "x:y", "", "badname"},
        {true, "con", "", "badname"},
        {true, "A", "", "badname"},
        {true, "b?", "", "badname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const base::Status st = panes.CheckNewName(c.remote, c.name, c.current);
        EXPECT_EQ(st ? std::string() : node::ErrCode(st.error()), c.code);
    }
    // All refusals share the code "badname", so the text is what tells them apart. It names the
    // entry already there, in its own spelling, not the one typed.
    const base::Status taken = panes.CheckNewName(false, "NOTES.txt", "Report.PDF");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().Message(), node::NameError({"taken", "notes.txt"}).Text());
    // A remote folder with slash paths takes this computer's rules.
    Show(true, "/r", {"a"});
    EXPECT_TRUE(panes.CheckNewName(true, "x:y", ""));
    EXPECT_FALSE(panes.CheckNewName(true, "x\\y", ""));
}

TEST_F(FilesActionsSessionTest, ReadyAndPickOne) {
    // An empty path is the top level, where there is no folder to act in.
    Show(true, "", {});
    EXPECT_FALSE(panes.Ready(true));
    EXPECT_TRUE(panel.Note().starts_with("сначала откройте папку")) << panel.Note();
    Show(true, "/r", {});
    EXPECT_TRUE(panes.Ready(true));
    // Begin marks the panel busy, and Ready refuses on that alone, the folder being the same as a
    // moment ago. Done lifts it.
    ASSERT_TRUE(panel.Begin());
    EXPECT_FALSE(panes.Ready(true));
    EXPECT_EQ(panel.Note(), "дождитесь конца текущей передачи");
    panel.Done();
    // The second of the pair is the refusal, empty only when exactly one entry was given.
    EXPECT_EQ(panes.PickOne({}).second, "ничего не выбрано");
    EXPECT_EQ(panes.PickOne(Entries({"a", "b"})).second.empty(), false);
    EXPECT_EQ(panes.PickOne(Entries({"a"})).first.Name, "a");
    EXPECT_EQ(panes.PickOne(Entries({"a"})).second, "");
}

TEST_F(FilesActionsSessionTest, DeleteStopsAtTheFirstRealFailure) {
    const std::string ok = "{\"ok\":true}\n";
    const std::string list = R"({"path":"/r","entries":[{"name":"c"},{"name":"d"},{"name":"e"}]})"
                             "\n";
    // One answer for each request, in order: a and b go, c is refused, and the last answer serves
    // the new listing read afterwards.
    Scripted peer({{ok},
                   {ok},
                   {R"({"error":"занят","code":"busy"})"
                    "\n"},
                   {list}});
    panes.Client.Dial = peer.Link();
    Show(true, "/r", {"a", "b", "c", "d", "e"});
    panes.Delete(true, Entries({"a", "b", "c", "d", "e"}));
    // The deletion goes on after Delete returns, so the panel and the peer are looked at only
    // after Wait.
    panes.Wait();
    EXPECT_EQ(panel.Note(), "не удалить «c»: занято другой программой · до этого удалено: 2");
    // The refused entry and those not tried stay selected, so the same deletion can be repeated at
    // once.
    EXPECT_EQ(panel.Snapshot(true).Select, (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_FALSE(panel.Busy());
    const auto reqs = peer.Requests();
    // Three removals and one listing: d and e were never asked for.
    ASSERT_EQ(reqs.size(), 4u);
    // The name is joined with a backslash even to a folder written with slashes; the doubled one
    // here is JSON's escape.
    EXPECT_EQ(reqs[2], R"({"op":"remove","path":"/r\\c","size":0,"pw":""})");
}

TEST_F(FilesActionsSessionTest, DeleteCountsMissingAsDeleted) {
    const std::string ok = "{\"ok\":true}\n";
    // Five removals and a listing. The second answer, "missing", doesn't stop the run: the entry
    // is gone, which is what was wanted, so it counts among the 5.
    Scripted peer({{ok},
                   {R"({"error":"нет","code":"missing"})"
                    "\n"},
                   {ok},
                   {ok},
                   {ok},
                   {R"({"path":"/r","entries":[{"name":"z"}]})"
                    "\n"}});
    panes.Client.Dial = peer.Link();
    Show(true, "/r", {"a", "b", "c", "d", "e", "z"});
    panes.Delete(true, Entries({"a", "b", "c", "d", "e"}));
    panes.Wait();
    EXPECT_EQ(panel.Note(), "удалено: 5");
    EXPECT_EQ(panel.Snapshot(true).Select, std::vector<std::string>{"z"});
}

TEST_F(FilesActionsSessionTest, OldHost) {
    struct Case {
        const char* name;
        std::vector<Scripted::Answer> answers;
        std::string reason;
    };
    const std::string top = R"({"path":"","entries":[{"name":"C:\\","dir":true}]})"
                            "\n";
    // A connection closed without a reply is ambiguous, so the client then asks for the top
    // listing. If that is answered, the other computer works but doesn't know the operation, and
    // the old-server text is given; if it fails as well, the end of the stream is the reason.
    const std::vector<Case> cases = {
        {"unknown operation",
         {{R"({"error":"unknown op","code":"unknown"})"
           "\n"}},
         node::OldServer().Message()},
        {"closed without a reply", {{""}, {top}}, node::OldServer().Message()},
        {"closed, and no listing either", {{""}, {""}}, "конец потока"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted peer(c.answers);
        panes.Client.Dial = peer.Link();
        auto r = panes.Client.RenameRemote("C:\\a", "b");
        ASSERT_FALSE(r);
        EXPECT_EQ(node::Reason(base::Fail(r.error())), c.reason);
    }
}

TEST_F(FilesActionsSessionTest, RenameSameNameSendsNothing) {
    // No answers are scripted, since an unchanged name must end the action before anything is
    // dialled.
    Scripted peer({});
    panes.Client.Dial = peer.Link();
    Show(true, "/r", {"a"});
    panes.RenameEntry(true, {"a", false, 1}, "a");
    panes.Wait();
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_EQ(panel.Note(), "");
    EXPECT_FALSE(panel.Busy());
}

// The local side through the guarded operations of this computer.
TEST_F(FilesActionsSessionTest, LocalActions) {
    // LocalRoots below refers to d, which is destroyed before the fixture's panes, so no action
    // may still be running when the test ends.
    testing_support::TempDir d;
    panes.LocalRoots = [&] { return node::rootsFrom(d.path(), {}); };
    Put(d / "a.txt", "1");
    Put(d / "b.txt", "2");
    Show(false, d.path(), {"a.txt", "b.txt"});

    panes.NewFolder(false, "made");
    panes.Wait();
    EXPECT_TRUE(Exists(d / "made"));
    EXPECT_EQ(panel.Note(), "создана папка «made»");
    EXPECT_EQ(panel.Snapshot(false).Select, std::vector<std::string>{"made"});

    panes.RenameEntry(false, {"a.txt", false, 1}, "c.txt");
    panes.Wait();
    EXPECT_TRUE(Exists(d / "c.txt"));
    EXPECT_FALSE(Exists(d / "a.txt"));
    EXPECT_EQ(panel.Snapshot(false).Select, std::vector<std::string>{"c.txt"});

    // Refused before anything starts: the name is taken.
    panes.NewFolder(false, "B.TXT");
    // Checked without Wait, because the refusal comes before NewFolder returns. "B.TXT" clashes
    // with b.txt in the pane although a case-sensitive disk could hold both.
    EXPECT_TRUE(panel.Note().starts_with("не создать папку «B.TXT»: ")) << panel.Note();
    EXPECT_FALSE(panel.Busy());

    panes.Delete(false, {{"made", true, 0}, {"b.txt", false, 1}});
    panes.Wait();
    EXPECT_FALSE(Exists(d / "made"));
    EXPECT_FALSE(Exists(d / "b.txt"));
    EXPECT_EQ(panel.Note(), "удалено: 2");
    EXPECT_FALSE(panel.Busy());

    // At the top level nothing is made.
    Show(false, "", {});
    // Neither call starts anything, and Wait returns all the same. The note replaces the count
    // left by the deletion above.
    panes.NewFolder(false, "x");
    panes.Delete(false, {{"x", false, 0}});
    panes.Wait();
    EXPECT_TRUE(panel.Note().starts_with("сначала откройте папку")) << panel.Note();
    EXPECT_FALSE(panel.Busy());
}

}  // namespace
