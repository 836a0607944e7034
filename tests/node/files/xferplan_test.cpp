// Planning copies: uploads from real trees, downloads from listings of a
// fake other computer, the name and path checks they rest on, summaries.
#include "node/files/xferplan.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>

#include "node/files/asnobody.h"
#include "node/files/filesfix.h"
#include "node/files/xfernames.h"
#include "node/humansize.h"
#include "node/logcapture.h"

namespace {

using filestest::Mkdir;
using filestest::Put;

// The destination paths in the order of the plan's items, so one comparison checks both which
// files go and in what order.
std::vector<std::string> Tos(const node::XferPlan& p) {
    std::vector<std::string> out;
    for (const auto& i : p.Items)
        out.push_back(i.To);
    return out;
}

// Plans an upload of paths into /r; the plan and the planning's log lines.
std::pair<node::XferPlan, std::vector<std::string>> PlanLogged(
    const std::vector<std::string>& paths) {
    // The capture has to exist before the planning starts, or the lines the walk logs would be
    // missed.
    nodetest::LogCapture log;
    auto p = node::PlanUpload(paths, "/r");
    // A function that returns a value cannot use ASSERT here, so a failed plan is recorded and an
    // empty one handed back; the caller's comparisons then run without touching a missing value.
    EXPECT_TRUE(p) << p.error().Message();
    return {p ? *p : node::XferPlan{}, log.With("Передача файлов")};
}

// The files are made out of name order (b.txt before a), so the expected order cannot come from
// the order of creation. One walk covers plain files, folders, an empty folder, three kinds of
// links and a pipe.
TEST(XferPlanTest, UploadWalksInNameOrder) {
    testing_support::TempDir d;
    const std::string top = d / "top";
    Mkdir(top);
    Put(top + "/b.txt", "bb");
    Mkdir(top + "/a");
    Put(top + "/a/inner", "123");
    Mkdir(top + "/empty");
    // Kept outside top, so its five bytes can enter the plan only through link-file.
    Put(d / "target", "12345");
    ASSERT_EQ(::symlink((d / "target").c_str(), (top + "/link-file").c_str()), 0);
    // This link leads back to the folder that holds top itself; a walk that followed it would meet
    // top again and never end.
    ASSERT_EQ(::symlink(d.path().c_str(), (top + "/link-dir").c_str()), 0);
    ASSERT_EQ(::symlink((d / "nowhere").c_str(), (top + "/broken").c_str()), 0);
    ASSERT_EQ(::mkfifo((top + "/fifo").c_str(), 0600), 0);
    Put(d / "single", "x");

    // The destination is a Windows path, and the two picked paths are planned one after the other:
    // all of top comes before single.
    auto p = node::PlanUpload({top, d / "single"}, "C:\\dst");
    ASSERT_TRUE(p) << p.error().Message();
    // A folder stands before the ones inside it, so making them in list order never meets a
    // missing parent. The empty folder is planned too, though no item would need it.
    EXPECT_EQ(p->Dirs,
              (std::vector<std::string>{"C:\\dst\\top", "C:\\dst\\top\\a", "C:\\dst\\top\\empty"}));
    EXPECT_EQ(Tos(*p), (std::vector<std::string>{"C:\\dst\\top\\a\\inner", "C:\\dst\\top\\b.txt",
                                                 "C:\\dst\\top\\link-file", "C:\\dst\\single"}));
    // The item is read through the link's own path and arrives under the link's name, but its size
    // is that of the target: 5, the length of "12345", not the length of the link text.
    EXPECT_EQ(p->Items[2].From, top + "/link-file");
    EXPECT_EQ(p->Items[2].Size, 5);
    // In item order: a/inner 3, b.txt 2, link-file 5, single 1, so 11 in all.
    EXPECT_EQ(p->Bytes, 3 + 2 + 5 + 1);
    // link-dir, broken and fifo are missing from the plan, yet none of them counts as skipped.
    EXPECT_EQ(p->Skipped, 0);
}

// The same kinds of entry picked directly instead of met in a walk. A picked pipe or link to a
// folder gives an empty plan, not an error, unlike a path that does not exist, which fails the
// whole plan.
TEST(XferPlanTest, UploadTopLevelKinds) {
    testing_support::TempDir d;
    Put(d / "f", "abc");
    Mkdir(d / "dir");
    ASSERT_EQ(::symlink((d / "f").c_str(), (d / "lf").c_str()), 0);
    ASSERT_EQ(::symlink((d / "dir").c_str(), (d / "ld").c_str()), 0);
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::vector<std::string> tos;
        std::vector<std::string> dirs;
    };
    // Destinations are joined with a backslash even below "/r": the separator is fixed and not
    // taken from the look of the destination.
    const std::vector<Case> cases = {
        {d / "f", {"/r\\f"}, {}}, {d / "lf", {"/r\\lf"}, {}},   {d / "ld", {}, {}},
        {d / "fifo", {}, {}},     {d / "dir", {}, {"/r\\dir"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto p = node::PlanUpload({c.path}, "/r");
        ASSERT_TRUE(p) << p.error().Message();
        EXPECT_EQ(Tos(*p), c.tos);
        EXPECT_EQ(p->Dirs, c.dirs);
    }
}

// Only what would have gone counts as left out for its "\": a pipe or a
// broken link is left out silently, whatever its name.
TEST(XferPlanTest, UploadCountsOnlyWhatWouldHaveGone) {
    testing_support::TempDir d;
    const std::string top = d / "top";
    filestest::MakeBackslashTree(top);
    // Leads to a file that can be read, so it would have gone but for its name, and it counts.
    ASSERT_EQ(::symlink((top + "/ok.txt").c_str(), (top + "/l\\k").c_str()), 0);
    // The link leads nowhere and the pipe below holds no content to send; neither would have gone
    // under a good name, so neither adds to the count.
    ASSERT_EQ(::symlink((d / "nowhere").c_str(), (top + "/b\\r").c_str()), 0);
    ASSERT_EQ(::mkfifo((top + "/f\\o").c_str(), 0600), 0);
    auto p = node::PlanUpload({top}, "/r");
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Dirs, (std::vector<std::string>{"/r\\top"}));
    EXPECT_EQ(Tos(*p), (std::vector<std::string>{"/r\\top\\ok.txt"}));
    EXPECT_EQ(p->Bytes, 2);
    EXPECT_EQ(p->Skipped, 3);  // d\e, l\k, p\q.txt
    // Names with a backslash fall in the general count. SkippedByName is kept for names refused by
    // the rules of the receiving system.
    EXPECT_EQ(p->SkippedByName, 0);
}

// A name that is not UTF-8 would reach the other computer under another
// name (caf\xe9.txt and caf\xe8.txt under one): left out, a folder with all
// it holds, whether met in a picked folder or picked, each counted and
// logged.
TEST(XferPlanTest, UploadLeavesOutNamesThatAreNotUTF8) {
    testing_support::TempDir d;
    const std::string top = d / "top";
    filestest::MakeNotUTF8Tree(top);
    const std::string why = " — имя не в UTF-8, и к тому компьютеру оно пришло бы другим";
    // The log shows the bad byte as the four characters \xe8, so the line itself stays valid text;
    // the doubled backslash here stands for one in the log.
    const std::string e8 = "Передача файлов: файл \"" + top + "/caf\\xe8.txt\" пропущен" + why;
    const std::string e9 = "Передача файлов: файл \"" + top + "/caf\\xe9.txt\" пропущен" + why;
    const std::string dir =
        "Передача файлов: папка \"" + top + "/d\\xff\" пропущена вместе со всем, что в ней" + why;
    // In both cases a single file, to, gets through; logged must match in full, order included.
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> dirs;
        std::string to;
        std::vector<std::string> logged;
    };
    // Met in a walk, the names are logged in name order: e8, e9, then the folder. Picked one by
    // one, they are logged in the order of picking: e9, the folder, e8.
    const std::vector<Case> cases = {
        {"inside a picked folder", {top}, {"/r\\top"}, "/r\\top\\ok.txt", {e8, e9, dir}},
        {"picked",
         {top + "/caf\xe9.txt", top + "/ok.txt", top + "/d\xff", top + "/caf\xe8.txt"},
         {},
         "/r\\ok.txt",
         {e9, dir, e8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [p, logged] = PlanLogged(c.paths);
        EXPECT_EQ(p.Dirs, c.dirs);
        EXPECT_EQ(Tos(p), (std::vector<std::string>{c.to}));
        EXPECT_EQ(p.Bytes, 2);
        // Two files and one folder. The folder counts once, whatever it holds.
        EXPECT_EQ(p.Skipped, 3);
        EXPECT_EQ(p.SkippedByName, 0);
        EXPECT_EQ(logged, c.logged);
    }
}

// What the walk of an upload cannot read is left out but never silently:
// counted apart from the names, logged once with its path, and quoted in the
// summary; a folder it cannot list is still made. Run as an ordinary user,
// whom the modes refuse.
void CheckUnreadableUploadPlans() {
    ASSERT_NE(::geteuid(), 0u) << "root reads everything";
    testing_support::TempDir d;
    const std::string top = d / "top";
    Mkdir(top);
    Mkdir(top + "/a");
    Put(top + "/a/1.txt", "aa");
    Mkdir(top + "/b");
    Put(top + "/b/1.txt", "bb");
    Mkdir(top + "/s");
    Put(top + "/s/f", "ff");
    Put(top + "/p\\q.txt", "pq");
    // The target lies in s, so once s loses its search right the link can be seen but not
    // followed. That is a refusal, unlike broken below, whose target does not exist.
    ASSERT_EQ(::symlink((top + "/s/f").c_str(), (top + "/ls").c_str()), 0);
    ASSERT_EQ(::symlink((top + "/nowhere").c_str(), (top + "/broken").c_str()), 0);
    // b cannot be listed; s can, but nothing in it can be looked at.
    const filestest::ModeFor b(top + "/b", 0);
    // Mode 0600 gives the right to read the names in s but not to search it, so looking at s/f is
    // refused. The modes change after the whole tree is built, as s/f could not be made
    // afterwards.
    const filestest::ModeFor s(top + "/s", 0600);
    ASSERT_TRUE(b.ok() && s.ok());

    const std::string denied = "Permission denied";
    // A folder that cannot be listed has its own wording, since the folder itself is still made
    // and just its content is lost; entry below gives the wording for a path that cannot be looked
    // at.
    const std::string bLine = "Передача файлов: папку \"" + top +
                              "/b\" не прочитать — её содержимое пропущено: " + denied;
    const auto entry = [&](const std::string& path) {
        return "Передача файлов: \"" + path + "\" не прочитать — пропущено: " + denied;
    };
    // Four backslashes in the source are two in the log line, where the quoted path doubles the
    // one in the name.
    const std::string pqLine = "Передача файлов: файл \"" + top +
                               "/p\\\\q.txt\" пропущен — «\\» в имени тот компьютер прочёл бы "
                               "как разделитель папок";
    const std::string two = node::HumanSize({}, 2);
    // unreadable and skipped are separate counts: the first for what the system refused to show,
    // the second for names that cannot be sent.
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> dirs;
        std::vector<std::string> tos;
        int unreadable;
        int skipped;
        std::vector<std::string> logged;
        std::string summary;
    };
    // In the whole tree, b, ls and s/f are unreadable (3) and p\q.txt is skipped (1), logged in
    // name order; broken adds neither a count nor a line. A plan with a folder but no file reads
    // as "0 файлов", while one with neither reads as "нечего передавать".
    const std::vector<Case> cases = {
        {"readable", {top + "/a"}, {"/r\\a"}, {"/r\\a\\1.txt"}, 0, 0, {}, "1 файл, " + two},
        {"a folder it cannot list",
         {top + "/b"},
         {"/r\\b"},
         {},
         1,
         0,
         {bLine},
         "0 файлов, " + node::HumanSize({}, 0) + " · не прочитать, пропущено: 1"},
        {"a folder it can list but not search",
         {top + "/s"},
         {"/r\\s"},
         {},
         1,
         0,
         {entry(top + "/s/f")},
         "0 файлов, " + node::HumanSize({}, 0) + " · не прочитать, пропущено: 1"},
        {"a link into that folder",
         {top + "/ls"},
         {},
         {},
         1,
         0,
         {entry(top + "/ls")},
         "нечего передавать · не прочитать, пропущено: 1"},
        {"a link that leads nowhere", {top + "/broken"}, {}, {}, 0, 0, {}, "нечего передавать"},
        {"the whole tree",
         {top},
         {"/r\\top", "/r\\top\\a", "/r\\top\\b", "/r\\top\\s"},
         {"/r\\top\\a\\1.txt"},
         3,
         1,
         {bLine, entry(top + "/ls"), pqLine, entry(top + "/s/f")},
         "1 файл, " + two + " · пропущено недобрых имён: 1 · не прочитать, пропущено: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [p, logged] = PlanLogged(c.paths);
        EXPECT_EQ(p.Dirs, c.dirs);
        EXPECT_EQ(Tos(p), c.tos);
        EXPECT_EQ(p.Unreadable, c.unreadable);
        EXPECT_EQ(p.Skipped, c.skipped);
        EXPECT_EQ(p.String(), c.summary);
        // Compared in full, so the readable folder and the broken link must log nothing, and a
        // refusal must not be logged twice.
        EXPECT_EQ(logged, c.logged);
    }
}

// Root is not held back by file modes, so under root the checks are handed to the companion test
// below, run as nobody; any other user runs them here directly.
TEST(XferPlanTest, UnreadableUploadPlans) {
    if (::geteuid() == 0) {
        filestest::RunAsNobody("XferPlanTest.UnreadableUploadPlansAsNobody");
        return;
    }
    CheckUnreadableUploadPlans();
}

// The half that runs as nobody.
TEST(XferPlanTest, UnreadableUploadPlansAsNobody) {
    if (!filestest::AsNobody()) GTEST_SKIP() << "started by XferPlanTest.UnreadableUploadPlans";
    CheckUnreadableUploadPlans();
}

// The first path is good and the second is missing: the plan fails as a whole instead of going on
// with what is there.
TEST(XferPlanTest, UploadMissingPathFails) {
    testing_support::TempDir d;
    Put(d / "f", "x");
    auto p = node::PlanUpload({d / "f", d / "gone"}, "/r");
    ASSERT_FALSE(p);
    // The message opens with the last part of the path, not with the full path in the temporary
    // folder.
    EXPECT_TRUE(p.error().Message().starts_with("gone: ")) << p.error().Message();
}

// A fake other computer: folder path to its entries.
struct FakeRemote {
    // Keyed by the full path as the planner asks for it, so a wrongly joined path shows up as a
    // missing folder.
    std::map<std::string, std::vector<node::FileEntry>> folders;
    // The folders asked for, in order. Tests use it to prove that a folder was never requested.
    std::vector<std::string> listed;

    // The returned function holds a pointer to this object, so the fake must outlive it. The
    // request is recorded before the lookup, so one that fails is in listed as well.
    node::Lister Fn() {
        return [this](std::string_view p) -> base::Result<std::vector<node::FileEntry>> {
            listed.emplace_back(p);
            auto it = folders.find(std::string(p));
            if (it == folders.end()) return base::Fail(base::Error("нет такой папки"));
            return it->second;
        };
    }
};

// The default size of 1 is for tests in which sizes play no part.
node::FileEntry F(std::string name, std::int64_t size = 1) {
    return {std::move(name), false, size};
}
node::FileEntry D(std::string name) {
    return {std::move(name), true, 0};
}

// Entries keep the order of the listing: sub comes before ok in top, so everything in sub is
// planned first, and the picked f comes last. Names that hold either separator, or are "." or
// "..", are dropped both in a listing and among the picked entries.
TEST(XferPlanTest, DownloadOrderAndUnsafeNames) {
    FakeRemote r;
    r.folders["C:\\x\\top"] = {D("sub"), D(".."), F("a\\b"), F("ok", 7), F("."), F("x/y")};
    r.folders["C:\\x\\top\\sub"] = {F("in", 3)};
    auto p = node::PlanDownload(r.Fn(), {D("top"), F("f", 2), F(".."), F(".")}, "C:\\x", "/dst");
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Dirs, (std::vector<std::string>{"/dst/top", "/dst/top/sub"}));
    EXPECT_EQ(Tos(*p), (std::vector<std::string>{"/dst/top/sub/in", "/dst/top/ok", "/dst/f"}));
    // The source path keeps the other computer's backslashes while the destination uses "/"; the
    // two must not be mixed up.
    EXPECT_EQ(p->Items[0].From, "C:\\x\\top\\sub\\in");
    // in 3, ok 7 and f 2.
    EXPECT_EQ(p->Bytes, 12);
    // "..", "a\b", ".", "x/y" inside; ".." and "." at the top.
    EXPECT_EQ(p->Skipped, 6);
    EXPECT_EQ(p->SkippedByName, 0);
    EXPECT_EQ(p->Dst, "/dst");
    // Checks the rule that matters most here: whatever the other computer lists, no planned file
    // lands outside the destination.
    for (const auto& i : p->Items)
        EXPECT_TRUE(node::underDst("/dst", i.To)) << i.To;
}

// A host writes U+FFFD in place of bytes its JSON could not carry, and has
// no file under the name it lists: such an entry, picked or listed, is left
// out with the unsafe names (a folder is not even listed), and the log
// names the folder of the other computer it was listed in.
TEST(XferPlanTest, DownloadLeavesOutGarbledNames) {
    const std::string g = filestest::kGarbledCafe;
    FakeRemote r;
    // The garbled name appears twice in one listing and is also picked below. Entries are counted
    // one by one, not by distinct name: the folder, two listed files and one picked file make 4.
    r.folders["C:\\x\\top"] = {D("d\uFFFD"), F(g), F(g), F("ok", 2)};
    nodetest::LogCapture log;
    auto p = node::PlanDownload(r.Fn(), {D("top"), F(g)}, "C:\\x", "/dst");
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Dirs, (std::vector<std::string>{"/dst/top"}));
    EXPECT_EQ(Tos(*p), (std::vector<std::string>{"/dst/top/ok"}));
    EXPECT_EQ(p->Skipped, 4);
    EXPECT_EQ(p->SkippedByName, 0);
    EXPECT_EQ(p->String(), "1 файл, 2 Б · пропущено недобрых имён: 4");
    // The garbled folder was never asked for, as the other computer could not find it under that
    // name.
    EXPECT_EQ(r.listed, (std::vector<std::string>{"C:\\x\\top"}));
    const auto line = [](const std::string& folder, const std::string& name) {
        return "Передача файлов: запись из папки \"" + folder +
               "\" того компьютера пропущена — имя \"" + name +
               "\" пришло искажённым: U+FFFD на месте байтов не из UTF-8, под ним тот компьютер "
               "ничего не отдаст";
    };
    const std::string top = "C:\\\\x\\\\top";  // as %q writes it
    // The picked entry has no listing of its own, so its line names the folder it was picked in,
    // C:\x. It comes last because top is walked first.
    EXPECT_EQ(log.With("Передача файлов"),
              (std::vector<std::string>{line(top, "d\uFFFD"), line(top, g), line(top, g),
                                        line("C:\\\\x", g)}));
}

// The limit of 5000 files stops the walk from going into further folders; it does not cut a
// listing already received. So 25 times 200, exactly 5000, passes, and one folder of 6000 passes
// too, while 26 times 200 fails before the last folder is listed.
TEST(XferPlanTest, DownloadLimits) {
    struct Case {
        const char* name;
        int folders;
        int perFolder;
        bool ok;
        std::size_t listedBeforeFailing;
    };
    const std::vector<Case> cases = {
        {"25 folders of 200", 25, 200, true, 0},
        {"26 folders of 200", 26, 200, false, 26},
        {"one flat folder of 6000", 1, 6000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRemote r;
        std::vector<node::FileEntry> top;
        for (int i = 0; i < c.folders; ++i) {
            // Counting from 100 keeps all numbers at three digits, so name order and number order
            // agree: d100 up to d125.
            const std::string name = "d" + std::to_string(100 + i);
            top.push_back(D(name));
            auto& files = r.folders["C:\\r\\" + name];
            for (int j = 0; j < c.perFolder; ++j)
                files.push_back(F("f" + std::to_string(j)));
        }
        r.folders["C:\\r"] = top;
        auto p = node::PlanDownload(r.Fn(), {D("r")}, "C:\\", "/dst");
        if (c.ok) {
            ASSERT_TRUE(p) << p.error().Message();
            // The picked folder r is itself in Dirs, hence one more than the number of subfolders.
            EXPECT_EQ(p->Items.size(), static_cast<std::size_t>(c.folders * c.perFolder));
            EXPECT_EQ(p->Dirs.size(), static_cast<std::size_t>(c.folders + 1));
        } else {
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error().Message(),
                      "слишком много файлов (больше 5000) — выберите папку поменьше");
            // The top folder and 25 subfolders were listed; the 26th never was.
            EXPECT_EQ(r.listed.size(), c.listedBeforeFailing);
        }
    }
}

// With an empty base the picked folder is asked for as plain "r", and the subfolder inside it is
// unknown to the fake. One failed listing fails the whole plan, with the lister's message passed
// on unchanged.
TEST(XferPlanTest, DownloadListingFailureFails) {
    FakeRemote r;
    r.folders["r"] = {D("gone")};
    auto p = node::PlanDownload(r.Fn(), {D("r")}, "", "/dst");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message(), "нет такой папки");
}

// This computer takes a colon in a name and refuses only what its own rules
// refuse, saying so without naming Windows; Windows rules refuse the colon
// and say whose rules they are.
TEST(XferPlanTest, DownloadNamesTheRulesRefuse) {
    // One more than the 255 bytes a Linux file name may have.
    const std::string tooLong(256, 'x');
    FakeRemote r;
    r.folders["C:\\top"] = {F("a:b.txt"), D("dir:x"), F(tooLong), F("fine")};
    r.folders["C:\\top\\dir:x"] = {F("in")};
    struct Case {
        const char* name;
        int rules;
        std::vector<std::string> tos;
        int skipped;
        std::string note;
        std::string logged;
    };
    // The local rules refuse just the long name. The Windows rules refuse a:b.txt, dir:x, the long
    // name and the picked top:level, so 4: the file inside dir:x goes with its folder and is not
    // counted again.
    const std::vector<Case> cases = {
        {"this computer's rules",
         node::kHereRules,
         {"/dst/top/a:b.txt", "/dst/top/dir:x/in", "/dst/top/fine", "/dst/top:level"},
         1,
         " · пропущено, имя недопустимо на этом компьютере: 1",
         "Передача файлов: имя \"" + tooLong +
             "\" не годится для этого компьютера — файл пропущен (имя слишком длинное)"},
        {"Windows rules",
         node::kWindowsRules,
         {"/dst/top/fine"},
         4,
         " · пропущено, имя недопустимо в Windows: 4",
         "Передача файлов: имя \"dir:x\" не годится для диска Windows — папка пропущена вместе "
         "со всем, что в ней (в имени нельзя знак «:»)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so lines of the previous rules cannot satisfy or spoil
        // the checks below.
        nodetest::LogCapture log;
        auto p =
            node::PlanDownload(r.Fn(), {D("top"), F("top:level")}, "C:\\", "/dst", {}, c.rules);
        ASSERT_TRUE(p) << p.error().Message();
        EXPECT_EQ(Tos(*p), c.tos);
        EXPECT_EQ(p->Skipped, c.skipped);
        // The two counts are equal because no name here is of the unsafe kind; each refusal comes
        // from the chosen rules.
        EXPECT_EQ(p->SkippedByName, c.skipped);
        EXPECT_EQ(p->SkippedNote(), c.note);
        EXPECT_TRUE(log.Has(c.logged)) << testing::PrintToString(log.Lines());
        // The word Windows must appear in the log under the Windows rules and must not under the
        // local ones.
        EXPECT_EQ(log.With("Windows").empty(), c.rules == node::kHereRules);
    }
}

// Sizes come from the other computer and may be anything. Adding 5 to kMax - 1 stops at kMax
// instead of overflowing, which is undefined for signed numbers, and the negative size adds
// nothing instead of lowering the total.
TEST(XferPlanTest, SizesSaturate) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    FakeRemote r;
    auto p = node::PlanDownload(r.Fn(), {F("a", kMax - 1), F("b", 5), F("c", -7)}, "/", "/dst");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Bytes, kMax);
    EXPECT_EQ(node::addSize(3, -2), 3);
    EXPECT_EQ(node::addSize(kMax, kMax), kMax);
}

TEST(XferPlanTest, Summaries) {
    const node::Translator tr;
    node::XferPlan empty;
    node::XferPlan dirsOnly;
    dirsOnly.Dirs = {"/a"};
    node::XferPlan one;
    one.Items = {{"a", "b", 3}};
    one.Bytes = 3;
    node::XferPlan many;
    many.Items = {{"a", "b", 3}, {"c", "d", 2048}};
    many.Bytes = 2051;
    // Skipped includes SkippedByName, so the summary shows 3 - 1 = 2 unsafe names and 1 refused by
    // the rules.
    many.Skipped = 3;
    many.SkippedByName = 1;
    many.Rules = node::kWindowsRules;
    node::XferPlan skippedOnly;
    skippedOnly.Skipped = 1;
    // Rules is left at its default, which the summary words as this computer. With 1 - 1 = 0
    // unsafe names left, that part of the note is omitted.
    node::XferPlan refusedHere;
    refusedHere.Skipped = 1;
    refusedHere.SkippedByName = 1;
    struct Case {
        const node::XferPlan* plan;
        std::string want;
    };
    const std::vector<Case> cases = {
        {&empty, "нечего передавать"},
        {&dirsOnly, "0 файлов, " + node::HumanSize(tr, 0)},
        {&one, "1 файл, " + node::HumanSize(tr, 3)},
        {&many, "2 файлов, " + node::HumanSize(tr, 2051) +
                    " · пропущено недобрых имён: 2 · пропущено, имя недопустимо в Windows: 1"},
        {&skippedOnly, "нечего передавать · пропущено недобрых имён: 1"},
        {&refusedHere, "нечего передавать · пропущено, имя недопустимо на этом компьютере: 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.plan->String(), c.want);
}

// Unsafe marks names that could lead to another path or that the other computer would not serve. A
// name that is too long or holds a NUL is a problem without being unsafe, and a colon is no
// problem at all here.
TEST(XferNamesTest, DownloadNameProblem) {
    struct Case {
        std::string name;
        bool unsafe;
        bool problem;
        std::string text;
    };
    // The length given with "nul\0x" is needed: without it the string would end at the NUL and
    // become the ordinary name "nul". Its empty text means the wording is not checked.
    const std::vector<Case> cases = {
        {"", true, true, "обещание без имени"},
        {".", true, true, "недоброе имя \".\""},
        {"..", true, true, "недоброе имя \"..\""},
        {"a/b", true, true, "недоброе имя \"a/b\""},
        {"a\\b", true, true, "недоброе имя \"a\\\\b\""},
        {"..\\x", true, true, "недоброе имя \"..\\\\x\""},
        {"ok.txt", false, false, ""},
        {".hidden", false, false, ""},
        {"a:b.txt", false, false, ""},
        {std::string(256, 'x'), false, true, "имя слишком длинное"},
        {std::string("nul\0x", 5), false, true, ""},
        {"caf\uFFFD.txt", true, true,
         "имя \"caf\uFFFD.txt\" пришло искажённым: U+FFFD на месте байтов не из UTF-8, под ним "
         "тот компьютер ничего не отдаст"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const node::NameProblem p = node::downloadNameProblem(c.name);
        EXPECT_EQ(p.Unsafe, c.unsafe);
        EXPECT_EQ(p.Err.has_value(), c.problem);
        // The check on p.Err is needed because the EXPECT above does not stop the test, and
        // reading an empty optional would be undefined.
        if (!c.text.empty() && p.Err) {
            EXPECT_EQ(p.Err->Message(), c.text);
        }
    }
}

// The paths are compared as text after "." and ".." are resolved, so none of them has to exist.
TEST(XferNamesTest, UnderDst) {
    struct Case {
        std::string dst;
        std::string path;
        bool under;
    };
    // Whole path parts must match, so /dstx is not under /dst, and the destination is not under
    // itself. For example /dst/a/../../etc becomes /etc and is outside, while a/.. becomes ".",
    // which ../a leaves. A relative and an absolute path never match.
    const std::vector<Case> cases = {
        {"/dst", "/dst/a", true},
        {"/dst", "/dst/a/b", true},
        {"/dst/", "/dst//a/./b", true},
        {"/dst", "/dst", false},
        {"/dst", "/dst/.", false},
        {"/dst", "/dst/..", false},
        {"/dst", "/dst/../x", false},
        {"/dst", "/dstx", false},
        {"/dst", "/dst/a/../../etc", false},
        {"/", "/etc", true},
        {"/", "/", false},
        {"rel", "rel/a", true},
        {"rel", "/rel/a", false},
        {".", "a", true},
        {".", "..", false},
        {".", "../a", false},
        {"..", "../a", true},
        {"..", "../../a", false},
        {"a/..", "../a", false},
        {"/dst", "relative", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::underDst(c.dst, c.path), c.under) << c.dst << " " << c.path;
    }
}

TEST(XferNamesTest, Joins) {
    // An empty folder adds no separator, so a drive name from the top level stays as it is.
    EXPECT_EQ(node::joinRemote("", "C:\\"), "C:\\");
    EXPECT_EQ(node::joinRemote("C:\\", "Users"), "C:\\Users");
    EXPECT_EQ(node::joinRemote("/home", "Users"), "/home\\Users");
    EXPECT_EQ(node::joinLocal("/a/", "b"), "/a/b");
    // The join resolves "..", so it can climb out of the folder it is given. It is no guard by
    // itself: names have to pass downloadNameProblem, and results underDst.
    EXPECT_EQ(node::joinLocal("/a", ".."), "/");
}

}  // namespace
