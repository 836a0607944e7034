// The clipboard back-end against another application (xclip) on a display of
// its own.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "clip/promise.h"
#include "node/clip/watch.h"
#include "node/hostenv.h"
#include "qtrun.h"
#include "support/tempdir.h"
#include "support/xclip.h"

namespace {

using namespace std::chrono_literals;
using cliptest::Bytes;
using cliptest::Str;
using testing_support::XclipGet;
using testing_support::XclipOffer;

TEST(QtBoard, ReadsWhatOtherApplicationsCopied) {
    const std::string png = cliptest::TestPng(16, 12, 1);
    const std::string tiff = cliptest::TestTiff(16, 12, 2);
    struct Case {
        const char* what;
        const char* type;
        std::string data;
        std::optional<std::string> text;
        bool hasImage;
        std::string image;  // as PNG; for TIFF only the pixels are compared
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"text", "UTF8_STRING", "привет", "привет", false, "", {}},
        {"PNG as it is", "image/png", png, std::nullopt, true, png, {}},
        {"TIFF only becomes PNG", "image/tiff", tiff, std::nullopt, true, tiff, {}},
        {"three file URLs",
         "text/uri-list",
         "# a comment\r\nfile:///tmp/a.txt\r\nfile://localhost/tmp/b%20c\r\nfile:///tmp/%D0%B4\r\n",
         std::nullopt,
         false,
         "",
         {"/tmp/a.txt", "/tmp/b c", "/tmp/д"}},
        {"a web link is no file",
         "text/uri-list",
         "https://example.com/x\r\n",
         std::nullopt,
         false,
         "",
         {}},
        {"GNOME's copied files",
         "x-special/gnome-copied-files",
         "copy\nfile:///tmp/a\nfile:///tmp/b",
         std::nullopt,
         false,
         "",
         {"/tmp/a", "/tmp/b"}},
    };
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& display) {
        // Nothing copied yet.
        EXPECT_EQ(board->Text(), std::nullopt);
        EXPECT_FALSE(board->HasImage());
        EXPECT_TRUE(board->Image().empty());
        EXPECT_TRUE(board->Files().empty());
        EXPECT_FALSE(board->IsOurPromise());
        EXPECT_NE(board->Seq(), 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::uint64_t before = board->Seq();
            XclipOffer offer(display, c.type, c.data);
            ASSERT_TRUE(offer.ok());
            base::Done never;
            for (int i = 0; i < 200 && board->Seq() == before; ++i)
                board->WaitSeq(before, never, 100ms);
            EXPECT_NE(board->Seq(), before);
            // Qt offers a URI list as text too; only plain copies are checked.
            if (c.files.empty() && std::string(c.type) != "text/uri-list") {
                EXPECT_EQ(board->Text(), c.text);
            }
            EXPECT_EQ(board->HasImage(), c.hasImage);
            const std::string got = Str(board->Image());
            if (std::string(c.type) == "image/png") {
                EXPECT_EQ(got, c.image);
            } else if (!c.image.empty()) {
                EXPECT_EQ(got.substr(1, 3), "PNG");
                EXPECT_EQ(cliptest::Pixels(got), cliptest::Pixels(c.image));
            } else {
                EXPECT_TRUE(got.empty());
            }
            EXPECT_EQ(board->Files(), c.files);
            EXPECT_FALSE(board->IsOurPromise());
        }
    });
}

TEST(QtBoard, WritesOnlyWhatItCanVouchFor) {
    const std::string png = cliptest::TestPng(20, 10, 3);
    std::string badCrc = png;
    badCrc[29] = static_cast<char>(badCrc[29] ^ 1);  // inside the header chunk's checksum
    const struct {
        const char* what;
        std::function<bool(clip::QtBoard&)> write;
    } refused[] = {
        {"JPEG", [](auto& b) { return b.SetImage(Bytes(cliptest::TestJpeg(8, 8, 1))); }},
        {"PNG cut inside its header",
         [&](auto& b) { return b.SetImage(Bytes(png.substr(0, 20))); }},
        {"PNG with a bad checksum", [&](auto& b) { return b.SetImage(Bytes(badCrc)); }},
        {"nothing", [](auto& b) { return b.SetImage({}); }},
        {"text that is not UTF-8", [](auto& b) { return b.SetText("a\xff\xfe"); }},
    };
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& display) {
        ASSERT_TRUE(board->SetText("old"));
        EXPECT_EQ(XclipGet(display, "UTF8_STRING"), "old");
        for (const auto& r : refused) {
            SCOPED_TRACE(r.what);
            EXPECT_FALSE(r.write(*board));
            EXPECT_EQ(board->Text(), "old");
        }
        ASSERT_TRUE(board->SetText(""));
        EXPECT_EQ(board->Text(), "");

        // An image goes out as PNG byte for byte and as TIFF on request.
        const std::uint64_t before = board->Seq();
        ASSERT_TRUE(board->SetImage(Bytes(png)));
        EXPECT_NE(board->Seq(), before);
        const auto targets = XclipGet(display, "TARGETS");
        ASSERT_TRUE(targets);
        EXPECT_NE(targets->find("image/png"), std::string::npos) << *targets;
        EXPECT_NE(targets->find("image/tiff"), std::string::npos) << *targets;
        EXPECT_EQ(XclipGet(display, "image/png"), png);
        const auto tiff = XclipGet(display, "image/tiff");
        ASSERT_TRUE(tiff);
        EXPECT_EQ(tiff->substr(0, 2), "II");
        EXPECT_EQ(cliptest::Pixels(*tiff), cliptest::Pixels(png));
        EXPECT_EQ(Str(board->Image()), png);
        EXPECT_TRUE(board->HasImage());
    });
}

// Counts the fetches of a promised image and hands out the bytes given.
struct Fetches {
    std::atomic<int> count{0};
    std::mutex mu;
    std::vector<std::string> answers;  // one per fetch; the last repeats

    node::ImageFetch fetch() {
        return [this] {
            const int n = count++;
            std::lock_guard lock(mu);
            const std::string& a = answers[std::min<std::size_t>(n, answers.size() - 1)];
            return Bytes(a);
        };
    }
};

TEST(QtBoard, PromisedImageIsFetchedOnceWhenPasted) {
    const std::string png = cliptest::TestPng(30, 20, 4);
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& display) {
        Fetches first;
        first.answers = {png};
        EXPECT_FALSE(board->PromiseImage(0, first.fetch()));
        EXPECT_FALSE(board->PromiseImage(100, nullptr));
        ASSERT_TRUE(board->PromiseImage(static_cast<std::int64_t>(png.size()), first.fetch()));
        // Only the marker says whose it is; nothing is fetched for looking.
        EXPECT_TRUE(board->IsOurPromise());
        EXPECT_TRUE(board->HasImage());
        EXPECT_TRUE(board->Image().empty());
        EXPECT_TRUE(board->Files().empty());
        EXPECT_EQ(board->Text(), std::nullopt);
        EXPECT_EQ(first.count.load(), 0);
        const auto targets = XclipGet(display, "TARGETS");
        ASSERT_TRUE(targets);
        EXPECT_NE(targets->find("com.brasken.zelmoran.promise"), std::string::npos);
        EXPECT_EQ(XclipGet(display, "com.brasken.zelmoran.promise"), "1");

        // A refused promise leaves the current one serving.
        Fetches refused;
        refused.answers = {"x"};
        EXPECT_FALSE(board->PromiseImage(0, refused.fetch()));

        EXPECT_EQ(XclipGet(display, "image/png"), png);
        EXPECT_EQ(XclipGet(display, "image/png"), png);
        const auto tiff = XclipGet(display, "image/tiff");
        ASSERT_TRUE(tiff);
        EXPECT_EQ(cliptest::Pixels(*tiff), cliptest::Pixels(png));
        EXPECT_EQ(first.count.load(), 1);
        EXPECT_EQ(refused.count.load(), 0);

        // A failed fetch gives the asker nothing and is tried again.
        Fetches flaky;
        flaky.answers = {"", png};
        ASSERT_TRUE(board->PromiseImage(static_cast<std::int64_t>(png.size()), flaky.fetch()));
        const auto miss = XclipGet(display, "image/png");
        EXPECT_TRUE(!miss || miss->empty());
        EXPECT_EQ(XclipGet(display, "image/png"), png);
        EXPECT_EQ(flaky.count.load(), 2);
    });
}

TEST(QtBoard, PromisedFilesAreFetchedAllAtOnceForEachPaste) {
    testing_support::TempDir dir;
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& display) {
        std::mutex mu;
        std::vector<std::size_t> asked;
        bool failSecond = false;
        auto fetch = [&](std::size_t i) -> base::Result<std::string> {
            std::lock_guard lock(mu);
            asked.push_back(i);
            if (failSecond && i == 2) return base::Fail(base::Error("диск полон"));
            return dir / ("f" + std::to_string(i) + " x");
        };
        // The second name cannot be offered; the third keeps its index.
        const std::vector<node::Promised> files = {{"a.txt"}, {"b\xff"}, {"c.txt"}};
        ASSERT_TRUE(board->PromiseFiles(files, fetch));
        EXPECT_TRUE(board->IsOurPromise());
        EXPECT_TRUE(board->Files().empty());
        EXPECT_FALSE(board->HasImage());
        const auto list = XclipGet(display, "text/uri-list");
        ASSERT_TRUE(list);
        const std::string base = "file://" + dir.path();
        EXPECT_EQ(*list, base + "/f0%20x\r\n" + base + "/f2%20x\r\n");
        EXPECT_EQ(asked, (std::vector<std::size_t>{0, 2}));
        const auto gnome = XclipGet(display, "x-special/gnome-copied-files");
        ASSERT_TRUE(gnome);
        EXPECT_EQ(*gnome, "copy\n" + base + "/f0%20x\n" + base + "/f2%20x");
        // Every paste asks the promise again: its own cache decides.
        EXPECT_EQ(XclipGet(display, "text/uri-list"), list);
        {
            std::lock_guard lock(mu);
            EXPECT_EQ(asked, (std::vector<std::size_t>{0, 2, 0, 2, 0, 2}));
        }

        // All or nothing: one failed file gives no list.
        {
            std::lock_guard lock(mu);
            failSecond = true;
            asked.clear();
        }
        ASSERT_TRUE(board->PromiseFiles(files, fetch));
        const auto none = XclipGet(display, "text/uri-list");
        EXPECT_TRUE(!none || none->empty());
        EXPECT_FALSE(board->PromiseFiles({}, fetch));
        EXPECT_FALSE(board->PromiseFiles({{"\xff"}}, fetch));
    });
}

TEST(Promises, OnlyTheCurrentOneIsServed) {
    clip::Promises promises;
    int fetched = 0;
    auto first = promises.Begin(nullptr, [&](std::size_t) -> base::Result<std::string> {
        ++fetched;
        return std::string("/tmp/one");
    });
    EXPECT_EQ(promises.File(first->token, 0), "/tmp/one");
    auto second = promises.Begin([] { return std::vector<std::uint8_t>{1, 2}; }, nullptr);
    EXPECT_EQ(second->token, first->token + 1);
    const auto stale = promises.File(first->token, 0);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().Message(), "это обещание уже не в буфере обмена");
    EXPECT_EQ(fetched, 1);
    // An image promise has no files, a file promise no image.
    EXPECT_FALSE(promises.File(second->token, 0));
    EXPECT_EQ(promises.Image(second->token), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(promises.Image(first->token).empty());
    auto empty = promises.Begin(
        nullptr, [](std::size_t) -> base::Result<std::string> { return std::string(); });
    const auto nowhere = promises.File(empty->token, 0);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().Message(), "выкачанного файла нет на месте");
}

// A paste that holds the Qt thread (the fetch waits until released) while
// other threads use the board: the change count never waits, the others
// wait for the paste and then go through; nothing deadlocks.
TEST(QtBoard, SlowPasteBlocksNobodyForGood) {
    const std::string png = cliptest::TestPng(8, 8, 5);
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& display) {
        std::promise<void> fetching, release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(board->PromiseImage(static_cast<std::int64_t>(png.size()), [&] {
            fetching.set_value();
            released.wait();
            return Bytes(png);
        }));
        auto paste = std::async(std::launch::async, [&] { return XclipGet(display, "image/png"); });
        fetching.get_future().wait();
        // The Qt thread is inside the fetch now.
        const std::uint64_t seq = board->Seq();
        EXPECT_NE(seq, 0u);
        auto setText = std::async(std::launch::async, [&] { return board->SetText("after"); });
        auto files = std::async(std::launch::async, [&] { return board->Files(); });
        std::this_thread::sleep_for(300ms);  // let them queue behind the paste
        release.set_value();
        EXPECT_EQ(paste.get(), png);
        EXPECT_TRUE(setText.get());
        EXPECT_TRUE(files.get().empty());
        EXPECT_EQ(board->Text(), "after");
    });
}

// A board whose Qt thread is taken longer than the hop wait fails the call
// instead of waiting on.
TEST(QtBoard, GivesUpWhenTheQtThreadStaysBusy) {
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard>, const std::string& display) {
        auto quick = clip::QtBoard::Open(cliptest::QtThread(), std::chrono::milliseconds(200));
        ASSERT_NE(quick, nullptr);
        std::promise<void> fetching, release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(quick->PromiseImage(3, [&] {
            fetching.set_value();
            released.wait();
            return std::vector<std::uint8_t>{};
        }));
        auto paste = std::async(std::launch::async, [&] { return XclipGet(display, "image/png"); });
        fetching.get_future().wait();
        EXPECT_FALSE(quick->SetText("late"));
        release.set_value();
        paste.get();
        // The abandoned call never runs later.
        EXPECT_NE(quick->Text(), std::optional<std::string>("late"));
    });
}

}  // namespace

namespace {

// Passes every call to the real board and tells when a watcher first
// sleeps on it (it has taken its starting point then).
class Waiting final : public node::Board {
  public:
    explicit Waiting(std::shared_ptr<node::Board> b) : b_(std::move(b)) {}
    std::future<void> Asleep() { return asleep_.get_future(); }

    std::vector<std::string> Files() override { return b_->Files(); }
    bool HasImage() override { return b_->HasImage(); }
    std::vector<std::uint8_t> Image() override { return b_->Image(); }
    bool IsOurPromise() override { return b_->IsOurPromise(); }
    bool PromiseFiles(const std::vector<node::Promised>& f, node::FileFetch fetch) override {
        return b_->PromiseFiles(f, std::move(fetch));
    }
    bool PromiseImage(std::int64_t n, node::ImageFetch fetch) override {
        return b_->PromiseImage(n, std::move(fetch));
    }
    std::uint64_t Seq() override { return b_->Seq(); }
    void WaitSeq(std::uint64_t seen, const base::Done& done,
                 std::chrono::nanoseconds max) override {
        if (!told_.exchange(true)) asleep_.set_value();
        b_->WaitSeq(seen, done, max);
    }
    bool SetImage(const std::vector<std::uint8_t>& png) override { return b_->SetImage(png); }
    bool SetText(std::string_view t) override { return b_->SetText(t); }
    std::optional<std::string> Text() override { return b_->Text(); }

  private:
    std::shared_ptr<node::Board> b_;
    std::promise<void> asleep_;
    std::atomic<bool> told_{false};
};

// The watcher sleeps on the board's change notification: with a poll of
// ten minutes, a copy in another application is still reported.
TEST(QtBoard, WatcherWakesOnACopy) {
    testing_support::TempDir dir;
    node::SharedEnv env;
    env.UseSettings(dir / "settings.json");
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& display) {
        node::ClipMemory memory;
        node::ClipWatcher watcher(env, memory);
        auto spy = std::make_shared<Waiting>(board);
        auto asleep = spy->Asleep();
        watcher.Board = spy;
        std::promise<std::string> reported;
        std::atomic<bool> once{false};
        base::Done stop;
        std::thread watching([&] {
            watcher.Watch(
                stop,
                [&](const std::string& t) {
                    if (!once.exchange(true)) reported.set_value(t);
                },
                nullptr, nullptr, std::chrono::minutes(10));
        });
        // A copy made before the watcher took its starting point would
        // count as already there.
        asleep.wait();
        // One copy is reported well within the suite's usual wait, however
        // busy the machine; a watcher left to its 10-minute poll is not.
        auto got = reported.get_future();
        bool ready = false;
        {
            XclipOffer offer(display, "UTF8_STRING", "copied elsewhere");
            ASSERT_TRUE(offer.ok());
            ready = got.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
        stop.Raise();
        watching.join();
        ASSERT_TRUE(ready);
        EXPECT_EQ(got.get(), "copied elsewhere");
    });
}

}  // namespace
