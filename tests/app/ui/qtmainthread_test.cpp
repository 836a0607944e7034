// The main-thread seam's contract over both of its implementations: the
// plain loop of the tests and the Qt one of the program, each driven the way
// its users drive it. Then what only the Qt one does: the application's loop
// ending stops it, and work for a Qt object gone meanwhile is dropped.
#include "app/ui/qtmainthread.h"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qtapp.h"
#include "support/queueloop.h"

namespace {

using namespace std::chrono_literals;

// One implementation under test.
class Loop {
  public:
    virtual ~Loop() = default;
    virtual base::MainThread& main() = 0;
    // Runs work on a thread of its own while the loop serves; returns once
    // work has ended.
    virtual void serveWhile(const std::function<void()>& work) = 0;
    virtual void stop() = 0;
};

// A QueueLoop, served on a thread of its own from the first serveWhile on.
class Plain final : public Loop {
  public:
    ~Plain() override {
        loop_.Stop();
        if (runner_.joinable()) runner_.join();
    }
    base::MainThread& main() override { return loop_; }
    void serveWhile(const std::function<void()>& work) override {
        if (!runner_.joinable()) runner_ = std::thread([this] { loop_.Run(); });
        std::thread(work).join();
    }
    void stop() override { loop_.Stop(); }

  private:
    testing_support::QueueLoop loop_;
    std::thread runner_;
};

// The Qt one: the test's thread is the Qt thread and serves by running its
// event loop.
class QtLoop final : public Loop {
  public:
    base::MainThread& main() override { return main_; }
    void serveWhile(const std::function<void()>& work) override {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
        t.join();
    }
    void stop() override { main_.Stop(); }

  private:
    QApplication& app_ = uitest::qt();  // first: the seam needs it
    ui::QtMainThread main_;
};

struct Impl {
    const char* name;
    std::function<std::unique_ptr<Loop>()> make;
};

void PrintTo(const Impl& i, std::ostream* os) {
    *os << i.name;
}

class MainThreadContract : public ::testing::TestWithParam<Impl> {
  protected:
    std::unique_ptr<Loop> loop = GetParam().make();
    base::MainThread& m = loop->main();
};

TEST_P(MainThreadContract, PostedFunctionsRunInOrderOnTheLoopThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    bool called = false, onThread = false, offThread = false;
    std::thread::id callThread, workThread;
    loop->serveWhile([&] {
        workThread = std::this_thread::get_id();
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(m.Post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
        }
        called = m.Call(
            [&] {
                onThread = m.OnThread();
                callThread = std::this_thread::get_id();
            },
            base::After(1min));
        offThread = !m.OnThread();
    });
    ASSERT_TRUE(called);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(threads.size(), 3u);
    for (const auto& t : threads)
        EXPECT_EQ(t, callThread);
    EXPECT_NE(callThread, workThread);
    EXPECT_TRUE(onThread);
    EXPECT_TRUE(offThread);
}

// After Stop nothing runs, and neither Post nor Call waits, on any thread.
TEST_P(MainThreadContract, StoppedLoopRunsNothingAndBlocksNoOne) {
    loop->stop();
    auto held = std::make_shared<int>(0);
    EXPECT_FALSE(m.Post([held] { ++*held; }));
    EXPECT_EQ(held.use_count(), 1);  // dropped at once, not kept
    std::atomic<bool> ran{false};
    EXPECT_FALSE(m.Call([&] { ran = true; }, base::After(1h)));
    std::thread([&] { EXPECT_FALSE(m.Call([&] { ran = true; }, base::After(1h))); }).join();
    loop->serveWhile([] {});  // serving afterwards runs nothing either
    EXPECT_FALSE(ran);
    EXPECT_EQ(*held, 0);
}

// Stop drops what is still queued and wakes a caller waiting on it.
TEST_P(MainThreadContract, StopWakesAWaitingCall) {
    auto held = std::make_shared<int>(0);
    ASSERT_TRUE(m.Post([held] { ++*held; }));  // not served: stays queued
    bool ran = false;
    bool result = true;
    std::thread caller([&] { result = m.Call([&] { ran = true; }, base::After(1h)); });
    loop->stop();
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
}

// A call whose deadline passes before its function starts gives up, and the
// function never runs, even when the loop serves afterwards.
TEST_P(MainThreadContract, CallPastItsDeadlineNeverRuns) {
    std::atomic<bool> ran{false};
    std::thread([&] { EXPECT_FALSE(m.Call([&] { ran = true; }, base::After(20ms))); }).join();
    bool after = false;
    loop->serveWhile([&] { EXPECT_TRUE(m.Call([&] { after = true; }, base::After(1min))); });
    EXPECT_TRUE(after);
    EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    Both, MainThreadContract,
    ::testing::Values(Impl{"QueueLoop", [] { return std::unique_ptr<Loop>(new Plain); }},
                      Impl{"Qt", [] { return std::unique_ptr<Loop>(new QtLoop); }}),
    [](const ::testing::TestParamInfo<Impl>& i) { return std::string(i.param.name); });

// The end of the application's event loop stops the seam: nothing is posted
// any more, and the Qt thread runs no Call in place either (a dialog asked
// for at the exit would never be answered).
TEST(QtMainThread, TheApplicationLoopEndingStopsIt) {
    QApplication& qt = uitest::qt();
    ui::QtMainThread m;
    bool inLoop = false;
    ASSERT_TRUE(m.Post([&] {
        inLoop = m.OnThread();
        QCoreApplication::quit();
    }));
    qt.exec();
    EXPECT_TRUE(inLoop);

    std::atomic<bool> ran{false};
    EXPECT_FALSE(m.OnThread());
    EXPECT_FALSE(m.Post([&] { ran = true; }));
    EXPECT_FALSE(m.Call([&] { ran = true; }, base::After(1h)));
    auto worker = std::async(std::launch::async,
                             [&] { return m.Call([&] { ran = true; }, base::After(1h)); });
    EXPECT_FALSE(worker.get());
    uitest::settle();
    EXPECT_FALSE(ran);
}

// Work posted for a Qt object is dropped once the object is gone, as work
// queued on the object itself would be.
TEST(QtMainThread, WorkForAnObjectGoneMeanwhileIsDropped) {
    uitest::qt();
    ui::QtMainThread m;
    auto gone = std::make_unique<QObject>();
    QObject kept;
    std::string log;
    ASSERT_TRUE(ui::PostWhile(m, gone.get(), [&] { log += "gone "; }));
    ASSERT_TRUE(ui::PostWhile(m, &kept, [&] { log += "kept"; }));
    gone.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log.empty(); }, 20000));
    EXPECT_EQ(log, "kept");
}

}  // namespace
