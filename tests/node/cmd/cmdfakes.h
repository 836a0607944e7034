// Recording fakes of the back-ends the command service drives, and a small
// in-memory stream. Every fake is thread-safe: sessions call them from their
// reader and watcher threads while the test looks.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/net.h"
#include "node/clip/board.h"
#include "node/cmd/inputctl.h"
#include "node/cmd/powerctl.h"
#include "node/cmd/volumectl.h"
#include "node/displayctl.h"
#include "support/textconn.h"

namespace nodetest {

// A list of call texts that tests can wait on.
class CallLog {
  public:
    // Waiters are notified after the lock is released, so a woken WaitFor does not run straight
    // into a held mutex.
    void Add(std::string call) {
        {
            std::lock_guard lock(mu_);
            calls_.push_back(std::move(call));
        }
        cv_.notify_all();
    }
    // Empties the log in the same step, so a later WaitFor sees only calls added after this one.
    // Calls() leaves the log as it is.
    std::vector<std::string> Take() {
        std::lock_guard lock(mu_);
        return std::exchange(calls_, {});
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Waits until every call of want has been made (in any order).
    bool WaitFor(const std::vector<std::string>& want,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mu_);
        // The condition is checked before sleeping, so calls already in the log count at once. One
        // entry satisfies duplicates: want {"Wake", "Wake"} passes after a single "Wake". False
        // means the limit ran out; nothing is removed from the log either way.
        return cv_.wait_for(lock, limit, [&] {
            return std::all_of(want.begin(), want.end(), [&](const std::string& w) {
                return std::find(calls_.begin(), calls_.end(), w) != calls_.end();
            });
        });
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> calls_;
};

class FakeInput final : public node::Input {
  public:
    CallLog log;
    // Atomic because a test may flip it while a session thread asks Delivered().
    std::atomic<bool> delivered{true};
    // The key names this fake accepts. key() reads the set without a lock, so change it only while
    // no session is using the fake.
    std::set<std::string> keys{"enter", "shift", "ctrl", "alt",   "tab",
                               "a",     "f5",    "mute", "volup", "voldown"};

    void Combo(const std::vector<std::string>& names) override {
        // Names are joined with "+", so {"ctrl", "a"} is logged as "Combo ctrl+a". They are not
        // checked against keys, unlike the single-key calls.
        std::string s;
        for (const auto& n : names)
            s += (s.empty() ? "" : "+") + n;
        log.Add("Combo " + s);
    }
    node::Point CursorPos() override { return {}; }
    bool Delivered() override { return delivered.load(); }
    bool KeyDown(std::string_view name) override { return key("KeyDown", name); }
    bool KeyUp(std::string_view name) override { return key("KeyUp", name); }
    bool KeyTap(std::string_view name) override { return key("KeyTap", name); }
    void MoveBy(int dx, int dy) override { log.Add(base::Format("MoveBy %d %d", dx, dy)); }
    void MoveTo(int monitor, double fx, double fy) override {
        log.Add(base::Format("MoveTo %d %v %v", monitor, fx, fy));
    }
    void Press(node::Button b) override { log.Add("Press " + std::string(node::ButtonName(b))); }
    void Release(node::Button b) override {
        log.Add("Release " + std::string(node::ButtonName(b)));
    }
    void Scroll(int n) override { log.Add(base::Format("Scroll %d", n)); }
    void Type(std::string_view text) override { log.Add("Type " + std::string(text)); }

  private:
    // Shared by KeyDown, KeyUp and KeyTap. A name outside keys returns false and leaves no log
    // entry, so a refused key shows up as a missing call.
    bool key(const char* op, std::string_view name) {
        if (!keys.contains(std::string(name))) return false;
        log.Add(std::string(op) + " " + std::string(name));
        return true;
    }
};

class FakeDisplay final : public node::Display {
  public:
    CallLog log;
    // What each Cursor() call returns. It has no lock, so set it before a session starts reading
    // it.
    node::CursorShot shot{node::kCursorIBeam, {640, 400}};

    node::CursorShot Cursor() override {
        log.Add("Cursor");
        return shot;
    }
    void KeepAwake(bool on) override { log.Add(on ? "KeepAwake on" : "KeepAwake off"); }
    bool Locked() override { return false; }
    std::vector<node::Monitor> Monitors() override { return {}; }
    void Wake() override { log.Add("Wake"); }
};

// An in-memory clipboard. Every change of its content moves the counter,
// unless the test says the counter is unknown.
class FakeBoard final : public node::Board {
  public:
    // Records accepted PromiseFiles and SetText calls only. Reads, refused writes and the test's
    // own Copy leave no entry.
    CallLog log;

    // Puts content on the board from the test's side. All parts are replaced under one lock, so a
    // watcher never sees new text with old files, and parts not given become empty. RefuseWrites
    // does not affect it.
    void Copy(std::optional<std::string> text, std::vector<std::string> files = {},
              std::vector<std::uint8_t> image = {}, bool ourPromise = false) {
        std::lock_guard lock(mu_);
        text_ = std::move(text);
        files_ = std::move(files);
        image_ = std::move(image);
        ourPromise_ = ourPromise;
        ++seq_;
    }
    // While set, Seq() reports 0. Changes are still counted underneath, so clearing it brings back
    // the up-to-date counter.
    void SetSeqUnknown(bool unknown) {
        std::lock_guard lock(mu_);
        seqUnknown_ = unknown;
    }
    void RefuseWrites(bool refuse) {
        std::lock_guard lock(mu_);
        refuse_ = refuse;
    }
    // How many times a watcher went to sleep between two looks: two more
    // than before mean one whole look in between.
    int Polls() {
        std::lock_guard lock(mu_);
        return polls_;
    }

    std::vector<std::string> Files() override {
        std::lock_guard lock(mu_);
        // With the promise flag set the list reads as empty even if files_ has entries. Image()
        // does the same, but HasImage() and Text() ignore the flag.
        return ourPromise_ ? std::vector<std::string>{} : files_;
    }
    bool HasImage() override {
        std::lock_guard lock(mu_);
        return !image_.empty();
    }
    std::vector<std::uint8_t> Image() override {
        std::lock_guard lock(mu_);
        return ourPromise_ ? std::vector<std::uint8_t>{} : image_;
    }
    bool IsOurPromise() override {
        std::lock_guard lock(mu_);
        return ourPromise_;
    }
    // Keeps the promise (the last one wins, as on a real clipboard); false
    // while writes are refused.
    bool PromiseFiles(const std::vector<node::Promised>& files, node::FileFetch fetch) override {
        {
            std::lock_guard lock(mu_);
            if (refuse_) return false;
            // Only the promise and its fetch are stored. The content, the counter and ourPromise_
            // stay as they were; a test sets that flag through Copy.
            promised_ = files;
            fetch_ = std::move(fetch);
        }
        // Logged after the promise is stored, so a test woken by this entry can call Promise() and
        // find it there.
        log.Add("PromiseFiles " + std::to_string(files.size()));
        return true;
    }
    // The current file promise and its fetch (empty when none).
    std::pair<std::vector<node::Promised>, node::FileFetch> Promise() {
        std::lock_guard lock(mu_);
        return {promised_, fetch_};
    }
    bool PromiseImage(std::int64_t, node::ImageFetch) override { return false; }
    std::uint64_t Seq() override {
        std::lock_guard lock(mu_);
        // The shift by one keeps 0 free to mean unknown: a fresh board reports 1, and 2 after one
        // Copy.
        return seqUnknown_ ? 0 : seq_ + 1;
    }
    void WaitSeq(std::uint64_t seen, const base::Done& done,
                 std::chrono::nanoseconds max) override {
        {
            std::lock_guard lock(mu_);
            // Counted in a scope of its own so that the lock is gone before the base wait. Holding
            // it there would block the other methods for as long as the wait lasts, and would
            // deadlock if the wait called Seq().
            ++polls_;
        }
        Board::WaitSeq(seen, done, max);
    }
    bool SetImage(const std::vector<std::uint8_t>&) override { return false; }
    bool SetText(std::string_view text) override {
        {
            std::lock_guard lock(mu_);
            if (refuse_) return false;
            text_ = std::string(text);
            // Text replaces the whole content, so files, image and the promise flag go with it.
            // The counter moves too, which makes the host's own write look like any other change
            // to a watcher.
            files_.clear();
            image_.clear();
            ourPromise_ = false;
            ++seq_;
        }
        // Only the first 64 bytes are logged. To wait for a longer text, a test must look for
        // "SetText " plus that prefix.
        log.Add("SetText " + std::string(text.substr(0, 64)));
        return true;
    }
    std::optional<std::string> Text() override {
        std::lock_guard lock(mu_);
        return text_;
    }

  private:
    // Guards all the fields below. The log has its own lock and is written after this one is
    // released.
    std::mutex mu_;
    std::optional<std::string> text_;
    std::vector<std::string> files_;
    std::vector<std::uint8_t> image_;
    bool ourPromise_ = false;
    std::uint64_t seq_ = 0;
    bool seqUnknown_ = false;
    bool refuse_ = false;
    int polls_ = 0;
    std::vector<node::Promised> promised_;
    node::FileFetch fetch_;
};

class FakeMixer final : public node::Mixer {
  public:
    CallLog log;

    // Changes the volume without a log entry, so a test can tell its own change from one the host
    // asked for.
    void Set(node::Volume v) {
        std::lock_guard lock(mu_);
        v_ = v;
    }
    node::Volume Level() override {
        std::lock_guard lock(mu_);
        return v_;
    }
    node::Volume SetLevel(int level) override {
        // Logged before the level is stored: the entry proves that the request arrived, not that
        // Level() already returns the new value.
        log.Add(base::Format("SetLevel %d", level));
        std::lock_guard lock(mu_);
        v_.Level = level;
        return v_;
    }
    node::Volume SetMuted(int value) override {
        log.Add(base::Format("SetMuted %d", value));
        std::lock_guard lock(mu_);
        // Negative toggles, zero unmutes and positive mutes. From unmuted, -1 gives muted, and a
        // second -1 gives unmuted again. The log keeps the raw number.
        v_.Muted = value < 0 ? !v_.Muted : value > 0;
        return v_;
    }

  private:
    std::mutex mu_;
    node::Volume v_{35, true, true};
};

// A power back-end; failures are set per operation.
class FakePower : public node::Power {
  public:
    CallLog log;
    // Empty means the operation succeeds; a text becomes the error's message. They are read
    // without a lock, so set them before the call can happen.
    std::optional<std::string> failLock, failSleep, failShutdown;

    base::Status Lock() override { return call("Lock", failLock); }
    base::Status Shutdown() override { return call("Shutdown", failShutdown); }
    base::Status Sleep() override { return call("Sleep", failSleep); }

  protected:
    base::Status call(const char* what, const std::optional<std::string>& fail) {
        // Logged before the failure check, so failed attempts are recorded as well.
        log.Add(what);
        if (fail) return base::Fail(*fail);
        return {};
    }
};

// Restart comes from a separate interface that FakePower does not implement, so a test can also
// supply a back-end that cannot restart.
class FakeRestartPower final : public FakePower, public node::Restarter {
  public:
    std::optional<std::string> failRestart;
    base::Status Restart() override { return call("Restart", failRestart); }
};

using testing_support::TextConn;

// A button release that takes a while, so a session ending on Stop is still
// busy releasing held input when Stop is called.
class SlowReleaseInput final : public node::Input {
  public:
    std::atomic<bool> released{false};
    void Combo(const std::vector<std::string>&) override {}
    node::Point CursorPos() override { return {}; }
    bool Delivered() override { return true; }
    bool KeyDown(std::string_view) override { return true; }
    bool KeyUp(std::string_view) override { return true; }
    bool KeyTap(std::string_view) override { return true; }
    void MoveBy(int, int) override {}
    void MoveTo(int, double, double) override {}
    void Press(node::Button) override {}
    void Release(node::Button) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Set only after the sleep, so true means the release ran to its end. A Stop that returns
        // while this is still false did not wait for it.
        released = true;
    }
    void Scroll(int) override {}
    void Type(std::string_view) override {}
};

}  // namespace nodetest
