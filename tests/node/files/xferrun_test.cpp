// Transfers between the panes against the real file service on loopback:
// what arrives, what the note says, and that the busy mark is given back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "node/clip/transfer.h"
#include "node/cmd/proto.h"
#include "node/files/asnobody.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/sessionfix.h"
#include "node/files/xferplan.h"
#include "node/files/xferup.h"
#include "node/humansize.h"
#include "node/logcapture.h"

namespace {

using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Read;

class XferRunTest : public ::testing::Test {
  protected:
    XferRunTest() {
        panes.Client.Dial = dialler.Link();
        panes.LocalRoots = [this] { return node::rootsFrom(local.path(), {}); };
        Show(false, local.path());
        Show(true, home.path());
    }
    // Puts a pane at path, as a listing would.
    void Show(bool remote, const std::string& path) {
        node::Pane p;
        p.Path = path;
        panel.setPane(remote, p, 0, "");
    }
    std::string Size(std::int64_t n) { return node::HumanSize({}, n); }

    testing_support::TempDir home;   // the other computer
    testing_support::TempDir local;  // this one
    filestest::FilesHost host{node::rootsFrom(home.path(), {})};
    filestest::Dialler dialler{host.port};
    node::FilesPanel panel;
    node::FilesPanes panes{panel};
};

TEST_F(XferRunTest, UploadsATree) {
    const std::string src = local / "src";
    Mkdir(src);
    Mkdir(src + "/empty");
    Mkdir(src + "/sub");
    Put(src + "/sub/a", "aaa");
    Put(src + "/b", "");
    Put(local / "outside", "12345");
    ASSERT_EQ(::symlink((local / "outside").c_str(), (src + "/lf").c_str()), 0);
    ASSERT_EQ(::symlink(local.path().c_str(), (src + "/ld").c_str()), 0);
    panes.UploadPaths({src}, "отправляем");
    panes.Wait();
    EXPECT_EQ(Read(home / "src/sub/a"), "aaa");
    EXPECT_EQ(Read(home / "src/b"), "");
    EXPECT_EQ(Read(home / "src/lf"), "12345");
    struct stat st {};
    ASSERT_EQ(::lstat((home / "src/lf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(Exists(home / "src/ld"));
    EXPECT_TRUE(Exists(home / "src/empty"));
    EXPECT_EQ(panel.Note(), "отправлено " + Size(8) + " (3)");
    EXPECT_FALSE(panel.Busy());
}

TEST_F(XferRunTest, UploadChecksAndRefusals) {
    Mkdir(local / "empty");
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string note;
        bool created;
    };
    const std::vector<Case> cases = {
        {"empty folder",
         [&] {
             panes.Upload({{"empty", true, 0}});
         },
         "отправлено " + Size(0) + " (0)", true},
        {"nothing selected", [&] { panes.Upload({}); }, "слева не выбрано ни одного файла", false},
        {"missing path",
         [&] {
             panes.Upload({{"gone", false, 0}});
         },
         "не собрать список: gone: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::rmdir((home / "empty").c_str());
        panel.SetNote("%s", "");
        c.act();
        panes.Wait();
        EXPECT_TRUE(panel.Note().starts_with(c.note)) << panel.Note();
        EXPECT_EQ(Exists(home / "empty"), c.created);
        EXPECT_FALSE(panel.Busy());
    }
    // The right pane at the top level takes nothing; the busy mark is left.
    const int dials = dialler.dials.load();
    Show(true, "");
    panes.Upload({{"empty", true, 0}});
    panes.Wait();
    EXPECT_EQ(panel.Note(), "справа откройте папку — в верхний уровень класть некуда");
    EXPECT_FALSE(panel.Busy());
    // A transfer already running.
    Show(true, home.path());
    ASSERT_TRUE(panel.Begin());
    panes.Upload({{"empty", true, 0}});
    panes.Wait();
    EXPECT_EQ(panel.Note(), "дождитесь конца текущей передачи");
    EXPECT_TRUE(panel.Busy());
    EXPECT_EQ(dialler.dials.load(), dials);
}

// The other computer reads a "\" as a separator: p\q.txt would land on its
// p/q.txt. Such names are left out, a folder with all it holds, whether
// picked or met in a picked folder; the notes count them and the log names
// each one.
TEST_F(XferRunTest, UploadLeavesOutNamesHoldingABackslash) {
    const std::string src = local / "src";
    filestest::MakeBackslashTree(src);
    const std::string folderLine = "Передача файлов: папка \"" + src +
                                   "/d\\\\e\" пропущена вместе со всем, что в ней — «\\» в "
                                   "имени тот компьютер прочёл бы как разделитель папок";
    const std::string fileLine = "Передача файлов: файл \"" + src +
                                 "/p\\\\q.txt\" пропущен — «\\» в имени тот компьютер прочёл "
                                 "бы как разделитель папок";
    const std::string two = " · пропущено недобрых имён: 2";
    const std::string sending = "отправляем: 1 файл, " + Size(2) + two;
    const std::string sent = "отправлено " + Size(2) + " (1)" + two;
    const std::string none = "нечего передавать · пропущено недобрых имён: 1";
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string below;  // where the picked entries land under the right pane
        bool okSent;
        std::string sending;
        std::string done;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"inside a picked folder", {src}, "/src", true, sending, sent, {folderLine, fileLine}},
        {"picked",
         {src + "/d\\e", src + "/ok.txt", src + "/p\\q.txt"},
         "",
         true,
         sending,
         sent,
         {folderLine, fileLine}},
        {"nothing else picked",
         {src + "/p\\q.txt"},
         "",
         false,
         "отправляем: " + none,
         none,
         {fileLine}},
    };
    std::mutex mu;
    std::vector<std::string> notes;
    panel.Changed = [&] {
        std::lock_guard lock(mu);
        notes.push_back(panel.Note());
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string right = home / ("to" + std::to_string(i));
        const std::string into = right + c.below;
        Mkdir(right);
        Mkdir(into);
        Mkdir(into + "/p");
        Put(into + "/p/q.txt", "old");
        Show(true, right);
        {
            std::lock_guard lock(mu);
            notes.clear();
        }
        nodetest::LogCapture log;
        panes.UploadPaths(c.paths, "отправляем");
        panes.Wait();
        EXPECT_EQ(Exists(into + "/ok.txt"), c.okSent);
        if (c.okSent) {
            EXPECT_EQ(Read(into + "/ok.txt"), "ok");
        }
        EXPECT_EQ(Read(into + "/p/q.txt"), "old");
        EXPECT_FALSE(Exists(into + "/d"));
        EXPECT_EQ(panel.Note(), c.done);
        {
            std::lock_guard lock(mu);
            EXPECT_NE(std::ranges::find(notes, c.sending), notes.end())
                << testing::PrintToString(notes);
        }
        EXPECT_EQ(log.With("Передача файлов"), c.logged);
        EXPECT_FALSE(panel.Busy());
    }
    panel.Changed = nullptr;  // every task is done: nothing fires meanwhile
}

// An upload of m2 holding a/1.txt, b/1.txt, c/1.txt and an empty
// c/empty.txt, with b at mode 000: a and c arrive whole, b is made empty,
// and the notes and the log say that b's content stayed behind. The
// clipboard's copy of the same folder logs the same line. Run as an
// ordinary user, whom the mode refuses.
void CheckUnreadableUpload(node::FilesPanel& panel, node::FilesPanes& panes,
                           const std::string& local, const std::string& home) {
    ASSERT_NE(::geteuid(), 0u) << "root reads everything";
    const std::string src = local + "/m2";
    Mkdir(src);
    for (const char* dir : {"a", "b", "c"}) {
        Mkdir(src + "/" + dir);
        Put(src + "/" + dir + "/1.txt", std::string(2, dir[0]));
    }
    Put(src + "/c/empty.txt", "");
    const filestest::ModeFor b(src + "/b", 0);
    ASSERT_TRUE(b.ok());
    const std::string line = "Передача файлов: папку \"" + src +
                             "/b\" не прочитать — её содержимое пропущено: Permission denied";
    const std::string tail = " · не прочитать, пропущено: 1";
    const std::string four = node::HumanSize({}, 4);

    std::mutex mu;
    std::vector<std::string> notes;
    panel.Changed = [&] {
        std::lock_guard lock(mu);
        notes.push_back(panel.Note());
    };
    {
        nodetest::LogCapture log;
        panes.UploadPaths({src}, "отправляем");
        panes.Wait();
        EXPECT_EQ(panel.Note(), "отправлено " + four + " (3)" + tail);
        {
            std::lock_guard lock(mu);
            EXPECT_NE(std::ranges::find(notes, "отправляем: 3 файлов, " + four + tail), notes.end())
                << testing::PrintToString(notes);
        }
        EXPECT_EQ(log.With("Передача файлов"), std::vector<std::string>{line});
        EXPECT_FALSE(panel.Busy());
    }
    panel.Changed = nullptr;  // every task is done: nothing fires meanwhile
    const auto arrivedWhole = [](const std::string& m2) {
        EXPECT_EQ(Read(m2 + "/a/1.txt"), "aa");
        EXPECT_EQ(Read(m2 + "/c/1.txt"), "cc");
        EXPECT_TRUE(Exists(m2 + "/c/empty.txt"));
        EXPECT_EQ(Read(m2 + "/c/empty.txt"), "");
        EXPECT_TRUE(Exists(m2 + "/b"));
        EXPECT_EQ(filestest::Snapshot(m2 + "/b"), "");
    };
    arrivedWhole(home + "/m2");

    node::StateMsg need;
    need.To = home + "\\clip";
    need.I = {0};
    nodetest::LogCapture log;
    auto up = node::UploadClipOffer(panes.Client, {src}, need);
    ASSERT_TRUE(up) << up.error().Message();
    EXPECT_EQ(log.With("Передача файлов"), std::vector<std::string>{line});
    arrivedWhole(home + "/clip/0/m2");
}

TEST_F(XferRunTest, UnreadableUploadThroughThePanes) {
    if (::geteuid() == 0) {
        filestest::RunAsNobody("XferRunTest.UnreadableUploadThroughThePanesAsNobody");
        return;
    }
    CheckUnreadableUpload(panel, panes, local.path(), home.path());
}

// The half that runs as nobody, with a file service of its own.
TEST_F(XferRunTest, UnreadableUploadThroughThePanesAsNobody) {
    if (!filestest::AsNobody()) {
        GTEST_SKIP() << "started by XferRunTest.UnreadableUploadThroughThePanes";
    }
    CheckUnreadableUpload(panel, panes, local.path(), home.path());
}

// caf\xe9.txt and caf\xe8.txt would both reach the other computer as
// caf\uFFFD.txt, the second over the first and over a file of that name
// already there. Names that are not UTF-8 are left out instead, the note
// counts them, and the files here stay as they were.
TEST_F(XferRunTest, UploadLeavesOutNamesThatAreNotUTF8) {
    const std::string src = local / "src";
    filestest::MakeNotUTF8Tree(src);
    const std::string before = filestest::Snapshot(src);
    Mkdir(home / "src");
    Put(home / ("src/" + filestest::kGarbledCafe), "old");
    panes.UploadPaths({src}, "отправляем");
    panes.Wait();
    EXPECT_EQ(panel.Note(), "отправлено " + Size(2) + " (1) · пропущено недобрых имён: 3");
    EXPECT_EQ(Read(home / "src/ok.txt"), "ok");
    EXPECT_EQ(Read(home / ("src/" + filestest::kGarbledCafe)), "old");
    EXPECT_FALSE(Exists(home / "src/d\uFFFD"));
    EXPECT_EQ(filestest::Snapshot(src), before);
    EXPECT_EQ(Read(src + "/caf\xe9.txt"), "e9");
    EXPECT_EQ(Read(src + "/caf\xe8.txt"), "e8");
    EXPECT_FALSE(panel.Busy());
}

// The other computer lists caf\xe9.txt as caf\uFFFD.txt and has no file
// under that name: it is left out and counted, met in a picked folder or
// picked, each logged with the folder it was listed in, and everything else
// arrives.
TEST_F(XferRunTest, DownloadLeavesOutNamesTheOtherComputerCannotServe) {
    Mkdir(home / "f");
    Put(home / "f/a.txt", "a");
    Put(home / "f/caf\xe9.txt", "e9");
    Put(home / "f/zz", "zz");
    nodetest::LogCapture log;
    panes.Download({{"f", true, 0}});
    panes.Wait();
    EXPECT_EQ(panel.Note(), "скачано " + Size(3) + " (2) · пропущено недобрых имён: 1");
    EXPECT_EQ(Read(local / "f/a.txt"), "a");
    EXPECT_EQ(Read(local / "f/zz"), "zz");
    EXPECT_FALSE(Exists(local / ("f/" + filestest::kGarbledCafe)));
    // The folder as the other computer's paths are built, its "\" doubled.
    EXPECT_EQ(log.With("Передача файлов"),
              (std::vector<std::string>{"Передача файлов: запись из папки \"" + home.path() +
                                        "\\\\f\" того компьютера пропущена — имя \"" +
                                        filestest::kGarbledCafe +
                                        "\" пришло искажённым: U+FFFD на месте байтов не из "
                                        "UTF-8, под ним тот компьютер ничего не отдаст"}));

    // Both names, a folder among them, and one picked at the top.
    filestest::MakeNotUTF8Tree(home / "t");
    Put(home / "caf\xe8.txt", "top");
    panes.Download({{filestest::kGarbledCafe, false, 3}, {"t", true, 0}});
    panes.Wait();
    EXPECT_EQ(panel.Note(), "скачано " + Size(2) + " (1) · пропущено недобрых имён: 4");
    EXPECT_EQ(Read(local / "t/ok.txt"), "ok");
    EXPECT_FALSE(Exists(local / filestest::kGarbledCafe));
    EXPECT_FALSE(Exists(local / ("t/" + filestest::kGarbledCafe)));
    EXPECT_FALSE(Exists(local / "t/d\uFFFD"));
    EXPECT_FALSE(panel.Busy());
}

TEST_F(XferRunTest, DownloadsATreeBackEqual) {
    Mkdir(home / "t");
    Mkdir(home / "t/e");
    Mkdir(home / "t/s");
    Put(home / "t/s/x", "xx");
    Put(home / "t/z", "");
    Put(home / "t/y", std::string(200000, 'y'));
    Put(home / "top", "T");
    // Several rows opened at once are copied, folders and files alike.
    panes.Activate(true, {{"t", true, 0}, {"top", false, 1}});
    panes.Wait();
    EXPECT_EQ(Read(local / "t/s/x"), "xx");
    EXPECT_EQ(Read(local / "t/z"), "");
    EXPECT_EQ(Read(local / "t/y"), std::string(200000, 'y'));
    EXPECT_TRUE(Exists(local / "t/e"));
    EXPECT_EQ(Read(local / "top"), "T");
    EXPECT_EQ(panel.Note(), "скачано " + Size(200003) + " (4)");
    EXPECT_FALSE(panel.Busy());
}

// Files of every size around the ones whose exchanges start ahead of their
// turn (empty ones wait for it, a download asks ahead only for small ones)
// arrive whole, both ways.
TEST_F(XferRunTest, EverySizeArrivesWholeBothWays) {
    const std::vector<std::size_t> sizes = {1, 2, 0, 4096,   65535, 65536, 65537,
                                            0, 0, 7, 300000, 1,     65536, 3};
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        testing_support::TempDir from, to;
        node::XferPlan plan;
        if (!upload) plan.Dst = to.path();
        std::vector<std::string> contents;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::string c(sizes[i], '\0');
            for (std::size_t j = 0; j < c.size(); ++j)
                c[j] = static_cast<char>('a' + (i * 7 + j) % 26);
            const std::string n = "f" + std::to_string(i);
            Put(from / n, c);
            plan.Items.push_back({from / n, to / n, static_cast<std::int64_t>(c.size())});
            plan.Bytes += static_cast<std::int64_t>(c.size());
            contents.push_back(c);
        }
        filestest::FilesHost other{node::rootsFrom(upload ? to.path() : from.path(), {})};
        filestest::Dialler dial{other.port};
        panes.Client.Dial = dial.Link();
        Show(upload, to.path());
        Show(!upload, from.path());
        ASSERT_TRUE(panel.Begin());
        panes.RunPlan(upload, plan);
        panes.Wait();
        EXPECT_EQ(panel.Note(), (upload ? "отправлено " : "скачано ") + Size(plan.Bytes) + " (" +
                                    std::to_string(sizes.size()) + ")");
        for (std::size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(Read(to / ("f" + std::to_string(i))), contents[i]) << "f" << i;
        other.files.Stop();
        EXPECT_EQ(filestest::Snapshot(to.path()).find("/."), std::string::npos);
    }
}

// The next files' exchanges start ahead of their turn; a failure still
// leaves the files after it unwritten on the receiving side, and nothing
// hidden there either: the fourth file, which is empty, is not made ahead
// either. A download's third file is missing on the other computer; an
// upload's third lands where the other computer has a folder, or is gone
// from this one since the plan was made (an upload opens its next file
// while the one before it is still under way: the failure is still the
// third's, and the second arrives).
TEST_F(XferRunTest, FailureAtTheThirdOfFive) {
    struct Case {
        const char* name;
        bool upload;
        bool folderThere;  // else the third is missing on the sending side
    };
    for (const Case& c : {Case{"download", false, false}, Case{"upload, folder there", true, true},
                          Case{"upload, gone here", true, false}}) {
        SCOPED_TRACE(c.name);
        const bool upload = c.upload;
        testing_support::TempDir from, to;
        node::XferPlan plan;
        if (!upload) plan.Dst = to.path();
        for (int i = 1; i <= 5; ++i) {
            const std::string n = "f" + std::to_string(i);
            const std::string content = i == 4 ? "" : "content " + n;
            if (i != 3 || c.folderThere) Put(from / n, content);
            plan.Items.push_back({from / n, to / n, static_cast<std::int64_t>(content.size())});
            plan.Bytes += static_cast<std::int64_t>(content.size());
        }
        if (c.folderThere) Mkdir(to / "f3");
        filestest::FilesHost other{node::rootsFrom(upload ? to.path() : from.path(), {})};
        filestest::Dialler dial{other.port};
        panes.Client.Dial = dial.Link();
        Show(upload, to.path());
        ASSERT_TRUE(panel.Begin());
        panes.RunPlan(upload, plan);
        panes.Wait();
        EXPECT_EQ(Read(to / "f1"), "content f1");
        EXPECT_EQ(Read(to / "f2"), "content f2");
        EXPECT_EQ(Exists(to / "f3"), c.folderThere);  // the folder that was there
        EXPECT_FALSE(Exists(to / "f4"));
        EXPECT_FALSE(Exists(to / "f5"));
        EXPECT_TRUE(panel.Note().starts_with("прервалось на f3: ")) << panel.Note();
        if (upload && !c.folderThere) {
            EXPECT_NE(panel.Note().find("open " + (from / "f3")), std::string::npos)
                << panel.Note();
        }
        EXPECT_FALSE(panel.Busy());
        // The target pane was re-listed quietly and shows what arrived.
        std::vector<std::string> names;
        for (const auto& e : panel.Snapshot(upload).Entries)
            names.push_back(e.Name);
        std::sort(names.begin(), names.end());
        const std::vector<std::string> arrived = c.folderThere
                                                     ? std::vector<std::string>{"f1", "f2", "f3"}
                                                     : std::vector<std::string>{"f1", "f2"};
        EXPECT_EQ(names, arrived);
        // The connections dialled ahead for f4 and f5 were dropped unused:
        // nothing hidden stays on the receiving side.
        other.files.Stop();
        EXPECT_EQ(filestest::Snapshot(to.path()).find("/."), std::string::npos)
            << filestest::Snapshot(to.path());
    }
}

// A file after a small one is read while the small one's answer is awaited;
// a file after a larger one, whose content streams after its request, is
// read at its own turn: what changed here while the larger one went is what
// arrives.
TEST_F(XferRunTest, AFileAfterALargeOneIsReadAtItsTurn) {
    const std::string large(300 * 1024, 'L');
    Put(local / "large", large);
    Put(local / "next", "before");
    node::XferPlan plan;
    plan.Items = {{local / "large", home / "large", static_cast<std::int64_t>(large.size())},
                  {local / "next", home / "next", 6}};
    plan.Bytes = static_cast<std::int64_t>(large.size()) + 6;
    node::FilesClient client;
    client.Dial = dialler.Link();
    client.Limits.ProgressEvery = {};
    node::UploadRun run(client, plan);
    bool changed = false;
    const node::XferResult first = run.CopyFile(0, [&](std::int64_t) {
        if (!changed) Put(local / "next", "after!");
        changed = true;
    });
    ASSERT_TRUE(first.Err) << first.Err.error().Message();
    ASSERT_TRUE(changed);
    ASSERT_TRUE(run.CopyFile(1, {}).Err);
    EXPECT_EQ(Read(home / "large"), large);
    EXPECT_EQ(Read(home / "next"), "after!");
}

// Links already in the destination lead nowhere: a link to a folder fails
// the folder, a link where a file lands is replaced, never written through.
TEST_F(XferRunTest, DownloadNeverWritesThroughLinks) {
    testing_support::TempDir outside;
    Put(outside / "f", "outside");
    ASSERT_EQ(::symlink(outside.path().c_str(), (local / "x").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "f").c_str(), (local / "f").c_str()), 0);
    Mkdir(home / "x");
    Put(home / "x/f", "evil");
    Put(home / "f", "fresh");
    const std::string before = filestest::Snapshot(outside.path());

    panes.Download({{"x", true, 0}});
    panes.Wait();
    EXPECT_TRUE(panel.Note().starts_with("не создать папку x: ")) << panel.Note();
    panes.Download({{"f", false, 5}});
    panes.Wait();
    EXPECT_EQ(panel.Note(), "скачано " + Size(5) + " (1)");
    EXPECT_EQ(Read(local / "f"), "fresh");
    struct stat st {};
    ASSERT_EQ(::lstat((local / "f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(filestest::Snapshot(outside.path()), before);
}

TEST_F(XferRunTest, NothingLeftToTransfer) {
    panes.Download({{".", true, 0}});
    panes.Wait();
    EXPECT_EQ(panel.Note(), "нечего передавать · пропущено недобрых имён: 1");
    EXPECT_FALSE(panel.Busy());
    // Checks before anything starts.
    panes.Download({});
    EXPECT_EQ(panel.Note(), "справа не выбрано ни одного файла");
    Show(false, "");
    panes.Download({{"f", false, 1}});
    EXPECT_EQ(panel.Note(), "слева откройте папку — в верхний уровень класть некуда");
    EXPECT_FALSE(panel.Busy());
}

TEST_F(XferRunTest, ActivateEntersOneFolder) {
    Mkdir(home / "inner");
    Put(home / "inner/file", "1");
    panes.Activate(true, {{"inner", true, 0}});
    panes.Wait();
    EXPECT_EQ(panel.Snapshot(true).Path, home / "inner");
    ASSERT_EQ(panel.Snapshot(true).Entries.size(), 1u);
    panes.Activate(true, {});
    panes.Wait();
    EXPECT_EQ(panel.Snapshot(true).Path, home / "inner");
}

}  // namespace
