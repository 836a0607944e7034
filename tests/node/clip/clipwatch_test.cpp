/*
 * Checks what a clipboard watcher reports, what it accepts from the other side, and how copied
 * files are described. The watcher polls a fake board on a second thread while the test thread
 * changes that board, so the tests wait on the board's poll count before they compare reports.
 * Reports pass between the two threads under a mutex, or are read after the join. Accept is called
 * straight from the test thread, and its writes are seen in the board's own log or counter. The
 * description tests need no watcher: they build real files, folders and links in a temporary
 * directory.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "node/clip/clipimage.h"
#include "node/clip/files.h"
#include "node/clip/watch.h"
#include "node/cmd/cmdfakes.h"
#include "node/logcapture.h"
#include "node/settings.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using Reports = std::vector<std::string>;

// Runs a watcher over a fake board on a thread of its own and collects what
// it reports as "text:...", "image:N" and "files:a,b".
class Watching {
  public:
    explicit Watching(node::SharedEnv& env, bool withImage = true) : watcher(env, memory) {
        watcher.Board = board;
        // Read before the thread starts, so that Settle can tell the watcher's first read from the
        // later ones.
        ready_ = board->Polls();
        thread_ = std::thread([this, withImage] {
            // Text is cut to 32 bytes to keep failure output short, which is why TextLimit
            // compares with the first 32 bytes of its megabyte.
            watcher.Watch(
                stop_, [this](const std::string& t) { add("text:" + t.substr(0, 32)); },
                withImage ? node::ClipWatcher::ImageFunc(
                                [this](std::int64_t n) { add("image:" + std::to_string(n)); })
                          : nullptr,
                [this](const std::vector<std::string>& paths) {
                    std::string s;
                    for (const auto& p : paths)
                        s += (s.empty() ? "" : ",") + p;
                    add("files:" + s);
                },
                1ms);
        });
        // The watcher must take in the starting board before a test copies anything; a copy made
        // sooner could pass for content that was there at the start and go unreported.
        Settle();
    }
    // The callbacks use mu_ and reports_, so the thread has to be joined before the members go;
    // destroying a joinable std::thread would also end the program.
    ~Watching() {
        stop_.Raise();
        thread_.join();
    }

    // Returns once the watcher has looked at the board after its last
    // change: two more reads of the counter mean one whole poll in between.
    void Settle() {
        // The max leaves out the watcher's first read when it has not happened yet: with ready_ at
        // 0 and no polls so far, from is 1 and the wait ends at 3 polls.
        const int from = std::max(board->Polls(), ready_ + 1);
        // The count of 5000 sleeps bounds the wait, so a stalled watcher cannot hang the test in
        // this loop.
        for (int i = 0; i < 5000 && board->Polls() < from + 2; ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Empties the list as it returns it, so a result covers just the time since the last Take.
    Reports Take() {
        Settle();
        std::lock_guard lock(mu_);
        return std::exchange(reports_, {});
    }

    std::shared_ptr<nodetest::FakeBoard> board = std::make_shared<nodetest::FakeBoard>();
    node::ClipMemory memory;
    // Declared after memory, which its constructor is given by reference.
    node::ClipWatcher watcher;

  private:
    void add(std::string r) {
        std::lock_guard lock(mu_);
        reports_.push_back(std::move(r));
    }

    int ready_;
    std::mutex mu_;
    Reports reports_;
    base::Done stop_;
    std::thread thread_;
};

// Settings, in a temporary file, that hold the given image limit.
class ClipSettings {
  public:
    explicit ClipSettings(std::int64_t imageMaxMB) {
        // By the time the body runs dir_ exists too, although it is declared after env.
        env.UseSettings(dir_ / "settings.json");
        node::Settings s = env.Settings.Get();
        s.ClipImageMaxMB = imageMaxMB;
        // EXPECT and not ASSERT: a fatal assertion returns from its function with a value, which a
        // constructor does not allow.
        EXPECT_TRUE(env.Settings.Save(s));
    }

    node::SharedEnv env;

  private:
    testing_support::TempDir dir_;
};

// One watcher lives through all the steps, so their order matters: what a step expects depends on
// what the steps before it left as last seen. Files win over an image and an image over text, with
// one report per copy.
TEST(ClipWatcher, ReportsOnlyNewLocalContent) {
    ClipSettings settings(0);
    Watching w(settings.env);

    struct Step {
        const char* what;
        std::function<void(nodetest::FakeBoard&)> copy;
        // An empty list means that the copy must pass unreported.
        Reports want;
    } steps[] = {
        {"text", [](auto& b) { b.Copy("hello"); }, {"text:hello"}},
        {"same text again", [](auto& b) { b.Copy("hello"); }, {}},
        {"image with text",
         [](auto& b) {
             b.Copy("caption", {}, {1, 2, 3});
         },
         {"image:3"}},
        {"same image again",
         [](auto& b) {
             b.Copy(std::nullopt, {}, {1, 2, 3});
         },
         {}},
        {"the first text after the image", [](auto& b) { b.Copy("hello"); }, {"text:hello"}},
        {"empty text leaves the last text", [](auto& b) { b.Copy(""); }, {}},
        {"the same text after an empty one", [](auto& b) { b.Copy("hello"); }, {}},
        {"files with text",
         [](auto& b) {
             b.Copy("names", {"/a", "/b"});
         },
         {"files:/a,/b"}},
        {"same files",
         [](auto& b) {
             b.Copy("names", {"/a", "/b"});
         },
         {}},
        {"files reordered",
         [](auto& b) {
             // Order is part of the comparison: the same two paths the other way round count as
             // new files.
             b.Copy(std::nullopt, {"/b", "/a"});
         },
         {"files:/b,/a"}},
        {"our own promise", [](auto& b) { b.Copy(std::nullopt, {"/p"}, {9}, true); }, {}},
        {"files again after the promise",
         [](auto& b) {
             // These are the paths reported before the promise, so a report here shows that the
             // promise, silent itself, made the watcher forget them.
             b.Copy(std::nullopt, {"/b", "/a"});
         },
         {"files:/b,/a"}},
        {"no text at all", [](auto& b) { b.Copy(std::nullopt); }, {}},
        {"text after nothing", [](auto& b) { b.Copy("hello"); }, {"text:hello"}},
        {"an image placed for the other side",
         [&w](auto& b) {
             // Noted before the copy: a poll may come right after Copy and would otherwise report
             // the image as local.
             w.memory.Placed.Note({4, 5, 6});
             b.Copy(std::nullopt, {}, {4, 5, 6});
         },
         {}},
        {"another image after it",
         [](auto& b) {
             b.Copy(std::nullopt, {}, {4, 5});
         },
         {"image:2"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.copy(*w.board);
        EXPECT_EQ(w.Take(), s.want);
    }
}

// Runs its own thread because the text must be on the board before Watch begins, while Watching
// starts with an empty board.
TEST(ClipWatcher, ContentAtTheStartIsNotReported) {
    auto board = std::make_shared<nodetest::FakeBoard>();
    board->Copy("old");
    node::SharedEnv env;
    node::ClipMemory memory;
    node::ClipWatcher watcher(env, memory);
    watcher.Board = board;
    std::mutex mu;
    Reports got;
    base::Done stop;
    std::thread t([&] {
        watcher.Watch(
            stop,
            [&](const std::string& s) {
                std::lock_guard lock(mu);
                got.push_back(s);
            },
            nullptr, nullptr, 1ms);
    });
    auto settle = [&] {
        const int from = board->Polls();
        while (board->Polls() < from + 3)
            std::this_thread::sleep_for(1ms);
    };
    // Without this wait "new" could land before the first look, become the starting content and
    // never be reported.
    settle();
    board->Copy("new");
    settle();
    stop.Raise();
    t.join();
    // Read without the lock, since the join has ended the thread that wrote to it.
    EXPECT_EQ(got, Reports{"new"});
}

// With no usable counter a change shows in the content alone, so the watcher has to compare what
// it reads with what it saw last.
TEST(ClipWatcher, UnknownCounterLooksEveryTime) {
    auto board = std::make_shared<nodetest::FakeBoard>();
    board->SetSeqUnknown(true);
    board->Copy("present");
    node::SharedEnv env;
    node::ClipMemory memory;
    node::ClipWatcher watcher(env, memory);
    watcher.Board = board;
    base::Done stop;
    std::atomic<int> reports{0};
    std::thread t([&] {
        watcher.Watch(
            stop, [&](const std::string&) { reports++; }, nullptr, nullptr, 1ms);
    });
    while (board->Polls() < 10)
        std::this_thread::sleep_for(1ms);
    // What was there at the start is not reported.
    EXPECT_EQ(reports.load(), 0);
    board->Copy("new");
    const int reads = board->Polls();
    // Ten more reads after the copy give a repeated report time to show up.
    while (board->Polls() < reads + 10)
        std::this_thread::sleep_for(1ms);
    stop.Raise();
    t.join();
    // A new copy is reported at the next poll, and only once while it stays.
    EXPECT_EQ(reports.load(), 1);
}

// Nothing is watching and the memory is new, so it is the text already on the board that makes the
// first write needless.
TEST(ClipWatcher, AcceptDoesNotRewriteTheSameText) {
    auto board = std::make_shared<nodetest::FakeBoard>();
    board->Copy("same");
    node::SharedEnv env;
    node::ClipMemory memory;
    node::ClipWatcher watcher(env, memory);
    watcher.Board = board;
    const auto before = board->Seq();
    EXPECT_TRUE(watcher.Accept("same"));
    EXPECT_EQ(board->Seq(), before);  // no write, no change seen by other programs
    EXPECT_TRUE(watcher.Accept("other"));
    EXPECT_NE(board->Seq(), before);
}

TEST(ClipWatcher, TextLimit) {
    // Declared before the watcher, so it still captures while the watcher's thread is being
    // stopped.
    nodetest::LogCapture log;
    node::SharedEnv env;
    Watching w(env);
    // The limit is inclusive: a text of exactly kClipTextMax bytes is reported and accepted, and
    // one byte more is neither.
    const std::string mib(node::kClipTextMax, 'm');
    w.board->Copy(mib);
    EXPECT_EQ(w.Take(), Reports{"text:" + mib.substr(0, 32)});
    w.board->Copy(mib + "x");
    EXPECT_EQ(w.Take(), Reports{});
    // One byte over still prints as 1024 КБ, hence the two equal numbers.
    EXPECT_TRUE(log.Has("Буфер обмена: 1024 КБ текста — больше предела в 1024 КБ, не отправляем"));

    EXPECT_TRUE(w.watcher.Accept(mib));
    EXPECT_FALSE(w.watcher.Accept(mib + "x"));
    EXPECT_FALSE(w.watcher.Accept(""));
}

TEST(ClipWatcher, AcceptedTextIsNotReportedBack) {
    node::SharedEnv env;
    Watching w(env);
    ASSERT_TRUE(w.watcher.Accept("from the viewer"));
    EXPECT_EQ(w.board->log.Take(), (Reports{"SetText from the viewer"}));
    // A report here would send the viewer its own text back.
    EXPECT_EQ(w.Take(), Reports{});
    // Still there: taken without writing.
    EXPECT_TRUE(w.watcher.Accept("from the viewer"));
    EXPECT_TRUE(w.board->log.Take().empty());
    // After a local copy the same text is written again.
    w.board->Copy("local");
    EXPECT_EQ(w.Take(), Reports{"text:local"});
    EXPECT_TRUE(w.watcher.Accept("from the viewer"));
    EXPECT_EQ(w.board->log.Take(), (Reports{"SetText from the viewer"}));
    EXPECT_EQ(w.Take(), Reports{});

    w.board->RefuseWrites(true);
    // The text differs from what the board holds, so a write is needed and its refusal becomes
    // Accept's result.
    EXPECT_FALSE(w.watcher.Accept("refused"));
}

// The setting has three ranges: -1 turns images off and gives 0 bytes, 2 gives 2 * 1048576, and 0
// stands for the standard 24 * 1048576 = 25165824.
TEST(ClipWatcher, ImagesFollowTheSettingsLimit) {
    nodetest::LogCapture log;
    {
        ClipSettings off(-1);
        EXPECT_EQ(node::ClipImageLimitBytes(off.env), 0);
        Watching w(off.env);
        w.board->Copy(std::nullopt, {}, std::vector<std::uint8_t>(2048, 7));
        EXPECT_EQ(w.Take(), Reports{});
        EXPECT_TRUE(
            log.Has("Буфер обмена: картинку не передаём — передача картинок выключена "
                    "(clip_image_max_mb в настройках, не читаем и не объявляем)"));
    }
    {
        ClipSettings two(2);
        EXPECT_EQ(node::ClipImageLimitBytes(two.env), 2 * 1048576);
        // The watcher reports any size; the session decides against the limit.
        Watching w(two.env);
        w.board->Copy(std::nullopt, {}, std::vector<std::uint8_t>(3 * 1048576, 7));
        EXPECT_EQ(w.Take(), Reports{"image:3145728"});
        node::NoteClipImageSkipped(two.env, 3 * 1048576, "не объявляем управляющему");
        EXPECT_EQ(log.Lines().back(),
                  "Буфер обмена: картинка 3.0 МБ больше разрешённых 2.0 МБ — не передаём (не "
                  "объявляем управляющему)");
    }
    ClipSettings standard(0);
    EXPECT_EQ(node::ClipImageLimitBytes(standard.env), 25165824);
}

// The temporary stream closes at the end of the statement, so the bytes are in the file on return;
// an existing file is replaced.
void writeFile(const std::string& path, std::size_t size) {
    std::ofstream(path) << std::string(size, 'z');
}

TEST(DescribeFiles, SizesFoldersAndLinks) {
    testing_support::TempDir d;
    writeFile(d / "a.txt", 10);
    ::mkdir((d / "dir").c_str(), 0755);
    ::mkdir((d / "dir/sub").c_str(), 0755);
    writeFile(d / "dir/one", 100);
    writeFile(d / "dir/sub/two", 1000);
    ::symlink((d / "a.txt").c_str(), (d / "dir/link-to-file").c_str());
    ::symlink((d / "dir/sub").c_str(), (d / "dir/link-to-dir").c_str());
    ::symlink("nowhere", (d / "dir/broken").c_str());
    ::symlink((d / "dir").c_str(), (d / "toplink").c_str());
    ::mkdir((d / "empty").c_str(), 0755);

    // Five paths give four entries: the missing one is dropped and those after it move up.
    auto got = node::DescribeLocalFiles(
        {d / "a.txt", d / "missing", d / "dir/", d / "toplink", d / "empty"});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (node::PromisedFile{d / "a.txt", "a.txt", 10, false}));
    // 1110 is 100 + 1000 for the two files plus 10 for the link to a.txt, which counts with its
    // target's size. The link to a folder and the broken one add nothing. The name loses the
    // trailing slash, the path keeps it.
    EXPECT_EQ(got[1], (node::PromisedFile{d / "dir/", "dir", 1110, true}));
    struct stat ls {};
    ASSERT_EQ(::lstat((d / "toplink").c_str(), &ls), 0);
    // A link given at the top level is not followed: it is described as a file with the link's own
    // size, even though it points to a folder.
    EXPECT_EQ(got[2], (node::PromisedFile{d / "toplink", "toplink", ls.st_size, false}));
    EXPECT_EQ(got[3], (node::PromisedFile{d / "empty", "empty", 0, true}));
    EXPECT_TRUE(node::DescribeLocalFiles({}).empty());
}

TEST(DescribeFiles, CachedByCounterAndPaths) {
    testing_support::TempDir d;
    writeFile(d / "f", 5);
    auto board = std::make_shared<nodetest::FakeBoard>();
    board->Copy(std::nullopt, {d / "f"});
    node::DescribedFiles described;
    auto first = described.Describe(board.get(), {d / "f"});
    writeFile(d / "f", 50);
    // Same copy: the cached description, even though the file grew.
    EXPECT_EQ(described.Describe(board.get(), {d / "f"}), first);
    // The paths are the same, but a new copy moves the counter, and that makes the cached 5 bytes
    // give way to 50.
    board->Copy(std::nullopt, {d / "f"});
    EXPECT_EQ(described.Describe(board.get(), {d / "f"})[0].Size, 50);
    // Without a board nothing is cached.
    writeFile(d / "f", 7);
    EXPECT_EQ(described.Describe(nullptr, {d / "f"})[0].Size, 7);
}

}  // namespace
