// Fakes for viewer-session tests: a window that records what the session
// shows, timers and a clock that move only when the test says so, and a
// sound link whose start fails on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/remote/remote.h"
#include "base/log.h"
#include "base/timers.h"
#include "node/clock.h"
#include "node/dial/hostconn.h"
#include "node/sound/sessionsound.h"

namespace apptest {

using namespace std::chrono_literals;

class FakeUI final : public app::screenUI {
  public:
    struct Line {
        std::string text;
        bool warn = false;
        bool operator==(const Line&) const = default;
        friend void PrintTo(const Line& l, std::ostream* os) {
            *os << '"' << l.text << '"' << (l.warn ? " (warning)" : "");
        }
    };

    void ForgetHeld() override {
        add([&] { ++forgets; });
    }
    void Monitors(const std::vector<std::string>& l, std::int64_t s) override {
        add([&] {
            labels = l;
            selected = s;
            ++monitorCalls;
        });
    }
    void Redraw() override {
        add([&] { ++redraws; });
    }
    void Sound(const std::string& t) override {
        add([&] { sound = t; });
    }
    void Status(const std::string& t, bool w) override {
        add([&] { statuses.push_back({t, w}); });
    }
    void SysKeys(const std::string& t, bool o) override {
        add([&] {
            sysKeys = t;
            sysOn = o;
        });
    }
    void ZoomIndex(std::int64_t i) override {
        add([&] { zoom = i; });
    }

    // The last status line; empty before any.
    Line Last() {
        std::lock_guard lock(mu);
        return statuses.empty() ? Line{} : statuses.back();
    }
    bool Shown(const Line& l) {
        std::lock_guard lock(mu);
        return std::find(statuses.begin(), statuses.end(), l) != statuses.end();
    }
    // Waits (up to 20 s, as a guard against a hang, not a measure) until
    // pred holds under the lock.
    bool Wait(const std::function<bool()>& pred) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 20s, pred);
    }
    bool WaitStatus(const Line& l) {
        return Wait([&] { return !statuses.empty() && statuses.back() == l; });
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Line> statuses;
    std::vector<std::string> labels;
    std::int64_t selected = -2, zoom = -1;
    int forgets = 0, monitorCalls = 0, redraws = 0;
    std::string sound, sysKeys;
    bool sysOn = false;

  private:
    void add(const std::function<void()>& change) {
        {
            std::lock_guard lock(mu);
            change();
        }
        cv.notify_all();
    }
};

// A clock any thread may read and move.
class SharedClock {
  public:
    node::Time Now() const { return node::Time{} + std::chrono::nanoseconds(ns_.load()); }
    node::Clock Fn() {
        return [this] { return Now(); };
    }
    void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
    // A sleep that moves this clock instead of waiting, and yields a moment
    // so that other threads get on.
    std::function<void(std::chrono::nanoseconds)> Sleep(
        std::vector<std::chrono::nanoseconds>* record = nullptr) {
        return [this, record](std::chrono::nanoseconds d) {
            if (record) {
                std::lock_guard lock(mu_);
                record->push_back(d);
            }
            Advance(d);
            std::this_thread::sleep_for(100us);
        };
    }
    std::mutex mu_;

  private:
    std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(1h).count()};
};

// The session's timers on a clock of their own, which moves only inside
// Advance; what has fallen due by then has run when it returns.
class TestTimers {
  public:
    TestTimers()
        : timers_(std::make_shared<base::Timers>(base::Timers::AtEnd::Drop,
                                                 [c = clock_] { return c->Now(); })) {}

    std::shared_ptr<base::Timers> Timers() const { return timers_; }
    void Advance(std::chrono::nanoseconds d) {
        clock_->Advance(d);
        timers_->RunDueForTests();
    }
    std::size_t Pending() const { return timers_->PendingForTests(); }

  private:
    const std::shared_ptr<SharedClock> clock_ = std::make_shared<SharedClock>();
    const std::shared_ptr<base::Timers> timers_;
};

// Timers that never fire: nothing moves their clock.
inline std::shared_ptr<base::Timers> StillTimers() {
    return TestTimers().Timers();
}

// Log lines with the fake time they were written at.
class TimedLog {
  public:
    explicit TimedLog(SharedClock& clock) : clock_(clock) {
        old_ = base::SetLogSink([this](std::string_view line) {
            constexpr std::size_t kStamp = sizeof("2006/01/02 15:04:05 ") - 1;
            line.remove_prefix(std::min(kStamp, line.size()));
            if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            {
                std::lock_guard lock(mu_);
                lines_.push_back({std::string(line), clock_.Now()});
            }
            cv_.notify_all();
        });
    }
    ~TimedLog() { base::SetLogSink(std::move(old_)); }

    struct Entry {
        std::string line;
        node::Time at;
    };
    std::vector<Entry> Lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // Waits (guard only) for a line starting with prefix; its entry.
    std::optional<Entry> Wait(std::string_view prefix, std::size_t nth = 1) {
        std::unique_lock lock(mu_);
        std::optional<Entry> found;
        cv_.wait_for(lock, 60s, [&] {
            std::size_t n = 0;
            for (auto& e : lines_) {
                if (e.line.starts_with(prefix) && ++n == nth) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    bool Has(std::string_view prefix) {
        std::lock_guard lock(mu_);
        for (auto& e : lines_) {
            if (e.line.starts_with(prefix)) return true;
        }
        return false;
    }

  private:
    SharedClock& clock_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Entry> lines_;
    base::LogSink old_;
};

class FakeSound final : public node::SessionSound {
  public:
    std::optional<base::Error> fail;
    std::atomic<int> starts = 0, stops = 0;
    base::Status Start(const node::HostConn&, std::shared_ptr<node::Link>) override {
        ++starts;
        if (fail) return base::Fail(*fail);
        return {};
    }
    void Stop() override { ++stops; }
};

}  // namespace apptest
