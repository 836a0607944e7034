// Items promised through the clipboard fetched over a real file service, and
// offered files uploaded where the other computer asks for them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "node/clip/transfer.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/sessionfix.h"
#include "node/logcapture.h"

namespace {

using namespace std::string_literals;
using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Read;

class ClipFilesTest : public ::testing::Test {
  protected:
    ClipFilesTest() { session.Dial = dialler.Link(); }

    testing_support::TempDir home;  // the other computer's files
    testing_support::TempDir local;
    std::vector<node::FileEntry> roots = node::rootsFrom(home.path(), {});
    filestest::FilesHost host{roots};
    filestest::Dialler dialler{host.port};
    node::FilesClient session;

    // The host's paste of the copied item at index 0 into its folder "drop".
    base::Status pasteIntoDrop(const std::string& item) {
        Mkdir(home / "drop");
        node::StateMsg need;
        need.To = home / "drop";
        need.I = {0};
        return node::UploadClipOffer(session, {item}, need);
    }
};

TEST_F(ClipFilesTest, FetchesFilesAndTrees) {
    Put(home / "a.txt", "hello");
    Put(home / "empty", "");
    Mkdir(home / "tree");
    Mkdir(home / "tree/sub");
    Mkdir(home / "tree/hollow");
    Put(home / "tree/sub/x", "xx");
    Put(home / "tree/y", "y");
    Put(home / "tree/in:side", "in");
    Mkdir(home / "void");
    Put(home / "a:b.txt", "colon");
    struct Case {
        node::PromisedFile f;
    } cases[] = {
        {{.Path = home / "a.txt", .Name = "a.txt", .Size = 5}},
        {{.Path = home / "empty", .Name = "empty", .Size = 0}},
        {{.Path = home / "tree", .Name = "tree", .Size = 3, .Dir = true}},
        {{.Path = home / "void", .Name = "void", .Size = 0, .Dir = true}},
        {{.Path = home / "a:b.txt", .Name = "a:b.txt", .Size = 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f.Name);
        auto got = node::FetchPromised(session, c.f, local.path());
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, local / c.f.Name);
    }
    EXPECT_EQ(Read(local / "a.txt"), "hello");
    EXPECT_EQ(Read(local / "empty"), "");
    EXPECT_EQ(Read(local / "tree/sub/x"), "xx");
    EXPECT_EQ(Read(local / "tree/y"), "y");
    EXPECT_EQ(Read(local / "tree/in:side"), "in");
    EXPECT_EQ(Read(local / "a:b.txt"), "colon");
    struct stat st {};
    ASSERT_EQ(::stat((local / "tree/hollow").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::stat((local / "void").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(::umask(::umask(0))));
}

TEST_F(ClipFilesTest, UnsafeNamesFailBeforeAnyConnection) {
    const std::string outside = filestest::Snapshot(local.path());
    for (const std::string& name : {".."s, "a/b"s, "a\\b"s, "."s, ""s, filestest::kGarbledCafe}) {
        SCOPED_TRACE(name);
        auto got = node::FetchPromised(session, {.Path = home / "x", .Name = name, .Size = 1},
                                       local.path());
        EXPECT_FALSE(got);
    }
    EXPECT_EQ(dialler.dials.load(), 0);
    EXPECT_EQ(filestest::Snapshot(local.path()), outside);
}

// The host lists caf\xe9.txt and caf\xe8.txt as caf\uFFFD.txt and has no
// file under that name: inside a promised folder they are left out, each
// logged with the host's folder, and the rest arrives.
TEST_F(ClipFilesTest, FetchLeavesOutNamesTheHostCannotServe) {
    filestest::MakeNotUTF8Tree(home / "t");
    nodetest::LogCapture log;
    auto got = node::FetchPromised(
        session, {.Path = home / "t", .Name = "t", .Size = 7, .Dir = true}, local.path());
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Read(local / "t/ok.txt"), "ok");
    EXPECT_FALSE(Exists(local / ("t/" + filestest::kGarbledCafe)));
    EXPECT_FALSE(Exists(local / "t/d\uFFFD"));
    const std::string from =
        "Передача файлов: запись из папки \"" + home.path() + "\\\\t\" того компьютера пропущена";
    std::size_t logged = 0;
    for (const std::string& l : log.With("Передача файлов"))
        logged += l.starts_with(from) ? 1 : 0;
    EXPECT_EQ(logged, 3u) << testing::PrintToString(log.Lines());
}

// A name this computer's rules refuse is not fetched, and the log says so
// without naming another system.
TEST_F(ClipFilesTest, NamesTheRulesRefuseAreNotFetched) {
    nodetest::LogCapture log;
    const std::string name(256, 'n');
    auto got =
        node::FetchPromised(session, {.Path = home / "x", .Name = name, .Size = 1}, local.path());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "\"" + name + "\": имя слишком длинное");
    EXPECT_TRUE(log.Has("Буфер обмена: обещанное \"" + name +
                        "\" не выкачано — имя не годится для этого компьютера (имя слишком "
                        "длинное)"))
        << testing::PrintToString(log.Lines());
    EXPECT_EQ(dialler.dials.load(), 0);
}

TEST_F(ClipFilesTest, UploadsWhereAsked) {
    Put(local / "one.txt", "1");
    Mkdir(local / "dir");
    Mkdir(local / "dir/in");
    Put(local / "dir/in/deep", "deep");
    Put(local / "dir/empty", "");
    const std::vector<std::string> paths{local / "one.txt", local / "dir"};
    Mkdir(home / "drop");
    for (const std::string& to : {home / "drop", home / "drop\\"}) {
        SCOPED_TRACE(to);
        node::StateMsg need;
        need.T = "clipneed";
        need.O = "x";
        need.To = to;
        need.I = {0, 1};
        auto st = node::UploadClipOffer(session, paths, need);
        ASSERT_TRUE(st) << st.error().Message();
        EXPECT_EQ(Read(home / "drop/0/one.txt"), "1");
        EXPECT_EQ(Read(home / "drop/1/dir/in/deep"), "deep");
        EXPECT_EQ(Read(home / "drop/1/dir/empty"), "");
    }
    EXPECT_FALSE(Exists(home / "drop\\"));
}

// A copied folder goes with its tree, less the names the other computer
// would split at their "\" (a folder a\b would become a/b there). The log
// quotes each path, its backslash doubled.
TEST_F(ClipFilesTest, UploadLeavesOutNamesHoldingABackslash) {
    Mkdir(local / "dir");
    Put(local / "dir/ok", "1");
    Mkdir(local / "dir/a\\b");
    Put(local / "dir/a\\b/x", "x");
    Put(local / "dir/c\\d", "cd");
    nodetest::LogCapture log;
    auto st = pasteIntoDrop(local / "dir");
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(Read(home / "drop/0/dir/ok"), "1");
    EXPECT_FALSE(Exists(home / "drop/0/dir/a"));
    EXPECT_FALSE(Exists(home / "drop/0/dir/c"));
    const std::string why = " — «\\» в имени тот компьютер прочёл бы как разделитель папок";
    EXPECT_EQ(log.With("Передача файлов"),
              (std::vector<std::string>{
                  "Передача файлов: папка \"" + local / "dir/a\\\\b" +
                      "\" пропущена вместе со всем, что в ней" + why,
                  "Передача файлов: файл \"" + local / "dir/c\\\\d" + "\" пропущен" + why}));
}

// A copied folder goes with its tree, less the names that are not UTF-8:
// caf\xe9.txt and caf\xe8.txt would both land as caf\uFFFD.txt there, the
// second over the first. The files here stay as they were.
TEST_F(ClipFilesTest, UploadLeavesOutNamesThatAreNotUTF8) {
    filestest::MakeNotUTF8Tree(local / "dir");
    const std::string before = filestest::Snapshot(local / "dir");
    nodetest::LogCapture log;
    auto st = pasteIntoDrop(local / "dir");
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(Read(home / "drop/0/dir/ok.txt"), "ok");
    EXPECT_FALSE(Exists(home / ("drop/0/dir/" + filestest::kGarbledCafe)));
    EXPECT_FALSE(Exists(home / "drop/0/dir/d\uFFFD"));
    EXPECT_EQ(log.With("Передача файлов").size(), 3u) << testing::PrintToString(log.Lines());
    EXPECT_EQ(filestest::Snapshot(local / "dir"), before);
}

TEST_F(ClipFilesTest, UploadRefusals) {
    Put(local / "f", "f");
    const std::vector<std::string> paths{local / "f", local / "f", local / "f"};
    struct Case {
        std::string to;
        std::vector<std::int64_t> i;
        std::string want;
    } cases[] = {
        {"", {0}, "не сказано, куда класть"},
        {home / "x", {5}, "просят 5-й из 3"},
        {home / "x", {-1}, "просят -1-й из 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        node::StateMsg need;
        need.To = c.to;
        need.I = c.i;
        auto st = node::UploadClipOffer(session, paths, need);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), c.want);
    }
    EXPECT_EQ(dialler.dials.load(), 0);
}

}  // namespace
