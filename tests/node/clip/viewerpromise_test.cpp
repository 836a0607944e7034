// The viewer's promises of the host's files: promised on the local
// clipboard and fetched over a real file service when pasted.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "node/clip/tempdirs.h"
#include "node/clip/viewerpromise.h"
#include "node/cmd/cmdfakes.h"
#include "node/fakeclock.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/sessionfix.h"
#include "node/logcapture.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using filestest::Exists;
using filestest::Put;
using filestest::Read;

constexpr std::int64_t kGiB = 1073741824;

template <typename F>
bool eventually(F pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

std::string errOf(const base::Result<std::string>& r) {
    return r ? "ok" : r.error().Message();
}

// Folders named zelmoran-clip-* in dir.
std::vector<std::string> clipDirs(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("zelmoran-clip-")) {
            out.push_back(e.path().string());
        }
    }
    return out;
}

// The viewer's promise of the host's files over a real file service.
class PromiseTest : public ::testing::Test {
  protected:
    PromiseTest() {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        Put(home / "a.txt", "alpha");
        filestest::Mkdir(home / "d");
        Put(home / "d/x", "x");
    }
    ~PromiseTest() override { ::unsetenv("TMPDIR"); }

    // removals: the folders' timer; null: the promises' own.
    std::unique_ptr<node::ViewerPromises> Promises(
        std::chrono::nanoseconds removeAfter = 1h,
        std::shared_ptr<base::Timers> removals = nullptr) {
        return std::make_unique<node::ViewerPromises>(
            board,
            [this] {
                auto s = std::make_shared<node::FilesClient>();
                s->Dial = dialler.Link();
                return s;
            },
            env, std::move(removals), removeAfter);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> n;
        for (const auto& p : board->Promise().first)
            n.push_back(p.Name);
        return n;
    }
    node::PromisedFile At(const std::string& name, std::int64_t size = 5, bool dir = false) {
        return {.Path = home / name, .Name = name, .Size = size, .Dir = dir};
    }

    testing_support::TempDir temp;  // the system's temporary folder
    testing_support::TempDir home;  // the host's files
    std::shared_ptr<nodetest::FakeBoard> board = std::make_shared<nodetest::FakeBoard>();
    node::SharedEnv env;
    filestest::FilesHost host{node::rootsFrom(home.path(), {})};
    filestest::Dialler dialler{host.port};
};

TEST_F(PromiseTest, RefusedListsKeepTheOldPromise) {
    nodetest::LogCapture log;
    auto clip = Promises();
    clip->PromiseFiles({At("a", kGiB - 1), At("b", 1)});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"})) << "1 GiB in all is promised";
    std::vector<node::PromisedFile> many;
    for (int i = 0; i < 4097; ++i)
        many.push_back(At("m" + std::to_string(i), 0));
    struct Case {
        const char* what;
        std::vector<node::PromisedFile> files;
        std::string logged;
    } cases[] = {
        {"one byte more", {At("c", kGiB), At("d", 1)}, "не обещаем — вставка замерла бы надолго"},
        {"a negative size hiding the rest",
         {At("c", kGiB), At("d", 2 * kGiB), At("e", -2 * kGiB)},
         "\"e\": размер"},
        {"the largest sizes", {At("c", INT64_MAX), At("d", INT64_MAX)}, "не обещаем"},
        {"4097 entries", many, "слишком много файлов (4097, предел 4096)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clip->PromiseFiles(c.files);
        EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
        bool found = false;
        for (const auto& l : log.Lines())
            found = found || l.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.logged;
    }
}

TEST_F(PromiseTest, FetchedOnceIntoAPrivateFolder) {
    const std::string outside = filestest::Snapshot(temp.path());
    auto clip = Promises();
    // The host lists a name it could not carry with U+FFFD in it: it has no
    // file under that name.
    clip->PromiseFiles({At("a.txt"), At("d", 1, true), At(".."), At("a/b"), At("n\0ul"s),
                        At(filestest::kGarbledCafe)});
    auto fetch = board->Promise().second;
    ASSERT_TRUE(fetch);
    EXPECT_EQ(errOf(fetch(6)), "этого в обещании не было");
    EXPECT_EQ(errOf(fetch(2)), R"(недоброе имя "..")");
    EXPECT_EQ(errOf(fetch(3)), R"(недоброе имя "a/b")");
    EXPECT_EQ(errOf(fetch(4)), R"(недоброе имя "n\x00ul")");
    EXPECT_TRUE(
        errOf(fetch(5)).starts_with("имя \"" + filestest::kGarbledCafe + "\" пришло искажённым"))
        << errOf(fetch(5));
    EXPECT_EQ(dialler.dials.load(), 0);
    EXPECT_EQ(filestest::Snapshot(temp.path()), outside) << "nothing written";

    auto a = fetch(0);
    ASSERT_TRUE(a) << a.error().Message();
    const auto dirs = clipDirs(temp.path());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(*a, dirs[0] + "/0/a.txt");
    EXPECT_EQ(Read(*a), "alpha");
    struct stat st {};
    ASSERT_EQ(::stat(dirs[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dirs[0] + "/0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(::umask(::umask(0))));
    auto d = fetch(1);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(Read(*d + "/x"), "x");

    // A second paste: no second download.
    const int dials = dialler.dials.load();
    EXPECT_EQ(fetch(0).value_or(""), *a);
    EXPECT_EQ(dialler.dials.load(), dials);
}

TEST_F(PromiseTest, FoldersGoAfterTheDelay) {
    auto clip = Promises(100ms);
    clip->PromiseFiles({At("a.txt")});
    auto fetch = board->Promise().second;
    auto first = fetch(0);
    ASSERT_TRUE(first) << first.error().Message();
    const std::string dir = clipDirs(temp.path()).at(0);
    EXPECT_TRUE(eventually([&] { return !Exists(dir); }));
    // After removal a paste downloads again, into a new folder.
    auto again = fetch(0);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_NE(*again, *first);
    EXPECT_EQ(Read(*again), "alpha");
    // A new promise lets the old folder go too.
    clip->PromiseFiles({At("d", 1, true)});
    EXPECT_TRUE(eventually([&] { return clipDirs(temp.path()).empty(); }));
}

// Every paste reaches the promise: within the removal delay it is served
// from the folder and keeps it; after the delay the folder is gone and the
// next paste downloads the file again.
TEST_F(PromiseTest, APasteAfterTheFolderWentDownloadsAgain) {
    nodetest::SharedClock clock;
    const auto removals = std::make_shared<base::Timers>(base::Timers::AtEnd::Run, clock.Fn());
    auto clip = Promises(120s, removals);
    clip->PromiseFiles({At("a.txt")});
    auto fetch = board->Promise().second;
    auto first = fetch(0);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(Read(*first), "alpha");
    const std::string dir = clipDirs(temp.path()).at(0);
    const int dials = dialler.dials.load();

    clock.Advance(100s);
    removals->RunDueForTests();
    EXPECT_EQ(fetch(0).value_or(""), *first);
    clock.Advance(100s);
    removals->RunDueForTests();
    EXPECT_TRUE(Exists(*first)) << "200 s after the first paste, 100 s after the last";
    EXPECT_EQ(dialler.dials.load(), dials) << "one download for both pastes";

    clock.Advance(21s);
    removals->RunDueForTests();
    EXPECT_FALSE(Exists(dir));
    Put(home / "a.txt", "alpha, as it is now");
    auto again = fetch(0);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_NE(*again, *first);
    EXPECT_EQ(Read(*again), "alpha, as it is now");
    EXPECT_GT(dialler.dials.load(), dials);
}

// A folder removed by something else is not made again by name: the paste
// downloads into a new private one.
TEST_F(PromiseTest, AFolderRemovedMeanwhileIsMadeAnew) {
    auto clip = Promises();
    clip->PromiseFiles({At("a.txt")});
    auto fetch = board->Promise().second;
    auto first = fetch(0);
    ASSERT_TRUE(first) << first.error().Message();
    const std::string dir = clipDirs(temp.path()).at(0);
    ASSERT_TRUE(node::RemoveTree(dir));
    auto again = fetch(0);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(Read(*again), "alpha");
    const auto dirs = clipDirs(temp.path());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_NE(dirs[0], dir);
    struct stat st {};
    ASSERT_EQ(::stat(dirs[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With a timer of their own, the promises' end removes every folder they
// made, pending or current; a paste after that leaves none behind.
TEST_F(PromiseTest, TheFoldersGoWithThePromises) {
    auto clip = Promises(1h);
    clip->PromiseFiles({At("a.txt")});
    ASSERT_TRUE(board->Promise().second(0));
    clip->PromiseFiles({At("d", 1, true)});
    auto fetch = board->Promise().second;
    ASSERT_TRUE(fetch(0));
    EXPECT_EQ(clipDirs(temp.path()).size(), 2u);
    clip.reset();
    EXPECT_EQ(clipDirs(temp.path()), std::vector<std::string>{});
    EXPECT_EQ(errOf(fetch(0)), "управление тем компьютером закрыто");
    EXPECT_EQ(clipDirs(temp.path()), std::vector<std::string>{});
}

// With a timer that outlives them, the promises' end (the window closing)
// leaves each folder to its time: a program handed its paths may still be
// copying from them, and a paste after the end is served from there. The
// timer's own end removes whatever still waits, including a folder that only
// a failed fetch made.
TEST_F(PromiseTest, FoldersOutliveThePromisesUntilTheirTime) {
    nodetest::SharedClock clock;
    auto removals = std::make_shared<base::Timers>(base::Timers::AtEnd::Run, clock.Fn());
    auto clip = Promises(120s, removals);
    clip->PromiseFiles({At("a.txt")});
    auto fetch = board->Promise().second;
    auto first = fetch(0);
    ASSERT_TRUE(first) << first.error().Message();
    const std::string dir = clipDirs(temp.path()).at(0);
    const int dials = dialler.dials.load();

    clock.Advance(20s);
    clip.reset();
    removals->RunDueForTests();
    EXPECT_EQ(Read(*first), "alpha") << "kept past the promises' end";
    clock.Advance(100s);
    EXPECT_EQ(fetch(0).value_or(""), *first) << "a paste after the end";
    EXPECT_EQ(dialler.dials.load(), dials);
    clock.Advance(110s);
    removals->RunDueForTests();
    EXPECT_TRUE(Exists(dir)) << "110 s after the last paste";
    clock.Advance(11s);
    removals->RunDueForTests();
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(errOf(fetch(0)), "управление тем компьютером закрыто");
    EXPECT_EQ(clipDirs(temp.path()), std::vector<std::string>{});

    clip = Promises(120s, removals);
    clip->PromiseFiles({At("a.txt")});
    ASSERT_TRUE(board->Promise().second(0));
    clip->PromiseFiles({At("missing")});
    EXPECT_FALSE(board->Promise().second(0));
    clip.reset();
    removals->RunDueForTests();
    EXPECT_EQ(clipDirs(temp.path()).size(), 2u);
    removals.reset();
    EXPECT_EQ(clipDirs(temp.path()), std::vector<std::string>{});
}

// A fetch cut short half-way through a folder leaves nothing a later paste
// could take for the whole folder: the next paste fetches again, and once
// the host has every file, it gets them all.
TEST_F(PromiseTest, AFolderCutShortIsFetchedAgain) {
    Put(home / "d/y", "why");
    auto clip = Promises();
    clip->PromiseFiles({At("d", 4, true)});
    auto fetch = board->Promise().second;
    // y goes on the host once x has arrived here: the second file fails.
    const auto xArrived = [&] {
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp.path()))
            if (e.path().filename() == "x") return true;
        return false;
    };
    dialler.before = [&] {
        if (xArrived()) std::filesystem::remove(home / "d/y");
    };
    for (int paste = 1; paste <= 2; ++paste) {
        SCOPED_TRACE(paste);
        const int dials = dialler.dials.load();
        auto cut = fetch(0);
        ASSERT_FALSE(cut) << *cut;
        EXPECT_NE(cut.error().Message().find("y: "), std::string::npos) << cut.error().Message();
        EXPECT_GT(dialler.dials.load(), dials + 1) << "fetched again, x before y";
        const auto dirs = clipDirs(temp.path());
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_FALSE(xArrived()) << filestest::Snapshot(dirs[0]);
        Put(home / "d/y", "why");
    }
    dialler.before = nullptr;
    auto whole = fetch(0);
    ASSERT_TRUE(whole) << whole.error().Message();
    EXPECT_EQ(*whole, clipDirs(temp.path()).at(0) + "/0/d");
    EXPECT_EQ(Read(*whole + "/x"), "x");
    EXPECT_EQ(Read(*whole + "/y"), "why");
}

TEST_F(PromiseTest, NoSessionNoFetch) {
    auto clip = std::make_unique<node::ViewerPromises>(
        board, [] { return std::shared_ptr<node::FilesClient>(); }, env);
    clip->PromiseFiles({At("a.txt")});
    EXPECT_EQ(errOf(board->Promise().second(0)), "управление тем компьютером закрыто");
}

}  // namespace
