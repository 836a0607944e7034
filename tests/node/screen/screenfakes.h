// Fakes at the screen service's seams: a display back-end with monitors, a
// cursor and a lock state the test sets, and a capture whose frames the test
// draws and releases one by one. Also a log capture that many threads may
// write to.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "grab/capturer.h"
#include "node/displayctl.h"
#include "node/logcapture.h"
#include "node/screen/streamloop.h"

namespace screentest {

class FakeDisplay final : public node::Display {
  public:
    explicit FakeDisplay(std::vector<node::Monitor> mons) : mons_(std::move(mons)) {}

    node::CursorShot Cursor() override {
        std::lock_guard lock(mu_);
        return cursor_;
    }
    void KeepAwake(bool on) override {
        std::lock_guard lock(mu_);
        (on ? awakeOn_ : awakeOff_)++;
    }
    // While answers are held, every ask waits until they are let go, as a
    // session manager that does not answer would keep it.
    bool Locked() override {
        std::unique_lock lock(mu_);
        ++lockAsks_;
        lockCv_.wait(lock, [this] { return !holdLock_; });
        return locked_;
    }
    std::vector<node::Monitor> Monitors() override {
        std::lock_guard lock(mu_);
        return mons_;
    }
    void Wake() override {
        std::lock_guard lock(mu_);
        ++wakes_;
    }

    void SetCursor(node::CursorShot c) {
        std::lock_guard lock(mu_);
        cursor_ = c;
    }
    void SetLocked(bool v) {
        std::lock_guard lock(mu_);
        locked_ = v;
    }
    void HoldLockAnswers(bool hold) {
        {
            std::lock_guard lock(mu_);
            holdLock_ = hold;
        }
        lockCv_.notify_all();
    }
    int LockAsks() {
        std::lock_guard lock(mu_);
        return lockAsks_;
    }
    struct Counts {
        int wakes, awakeOn, awakeOff;
    };
    Counts Awake() {
        std::lock_guard lock(mu_);
        return {wakes_, awakeOn_, awakeOff_};
    }

  private:
    std::mutex mu_;
    std::vector<node::Monitor> mons_;
    node::CursorShot cursor_{node::kCursorArrow, {0, 0}};
    bool locked_ = false;
    bool holdLock_ = false;
    int lockAsks_ = 0;
    std::condition_variable lockCv_;
    int wakes_ = 0, awakeOn_ = 0, awakeOff_ = 0;
};

// The picture behind every capture FakeScreen opens, and the frames they
// deliver. Without a frame waiting, Next waits its time-out and reports
// ErrTimeout; in busy mode every Next changes a strip of the picture.
class FakeScreen {
  public:
    // The options of every capture opened, in order.
    std::vector<node::CaptureOptions> Opened() {
        std::lock_guard lock(mu_);
        return opened_;
    }
    // The next opens fail with err (nullopt: succeed again).
    void FailOpen(std::optional<base::Error> err) {
        std::lock_guard lock(mu_);
        openErr_ = std::move(err);
    }
    // The BGRA picture the captures show, w×h.
    std::vector<std::uint8_t> Pixels() {
        std::lock_guard lock(mu_);
        return pix_;
    }
    // Fills r with an opaque colour and queues a frame whose only change is r
    // (nullopt dirty: a frame without a list).
    void Paint(node::Rect r, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
               bool listed = true) {
        std::lock_guard lock(mu_);
        fill(r, red, green, blue);
        Step s;
        if (listed) s.dirty = std::vector<node::Rect>{r};
        steps_.push_back(std::move(s));
        cv_.notify_all();
    }
    // Queues a frame with the given list (may be empty), the picture unchanged.
    void Frame(std::optional<std::vector<node::Rect>> dirty) {
        std::lock_guard lock(mu_);
        steps_.push_back({std::move(dirty), std::nullopt, 0, 0});
        cv_.notify_all();
    }
    // Queues a failure of Next.
    void Fail(base::Error err) {
        std::lock_guard lock(mu_);
        steps_.push_back({std::nullopt, std::move(err), 0, 0});
        cv_.notify_all();
    }
    // Queues a frame of another size.
    void WrongSize(int w, int h) {
        std::lock_guard lock(mu_);
        steps_.push_back({std::nullopt, std::nullopt, w, h});
        cv_.notify_all();
    }
    void Busy(bool on) {
        std::lock_guard lock(mu_);
        busy_ = on;
        cv_.notify_all();
    }
    int Closed() {
        std::lock_guard lock(mu_);
        return closed_;
    }

    node::CaptureOpener Opener() {
        return
            [this](const node::CaptureOptions& o) -> base::Result<std::unique_ptr<node::Capturer>> {
                std::lock_guard lock(mu_);
                opened_.push_back(o);
                if (openErr_) return base::Fail(*openErr_);
                if (w_ != o.W || h_ != o.H) {
                    w_ = o.W;
                    h_ = o.H;
                    pix_.assign(static_cast<std::size_t>(w_) * h_ * 4, 0);
                    fill({0, 0, w_, h_}, 40, 80, 120);
                }
                return std::make_unique<Capture>(*this);
            };
    }

  private:
    struct Step {
        std::optional<std::vector<node::Rect>> dirty;
        std::optional<base::Error> err;
        int w = 0, h = 0;
    };

    class Capture final : public node::Capturer {
      public:
        explicit Capture(FakeScreen& s) : s_(s) {}
        ~Capture() override { Close(); }
        void Close() override {
            if (closed_) return;
            closed_ = true;
            std::lock_guard lock(s_.mu_);
            ++s_.closed_;
        }
        base::Result<node::CaptureFrame> Next(std::chrono::nanoseconds timeout) override {
            std::unique_lock lock(s_.mu_);
            Step step;
            if (first_) {
                // Like a real capture, the first frame is the whole picture.
                first_ = false;
            } else if (!s_.cv_.wait_for(lock, std::max(timeout, std::chrono::nanoseconds::zero()),
                                        [this] { return !s_.steps_.empty() || s_.busy_; })) {
                return base::Fail(node::ErrCaptureTimeout());
            } else if (!s_.steps_.empty()) {
                step = std::move(s_.steps_.front());
                s_.steps_.pop_front();
            } else {
                // Busy: a new colour in a 64-row strip that walks down.
                const int y = (s_.tick_ * 64) % std::max(s_.h_ - 64, 1);
                const auto c = static_cast<std::uint8_t>(s_.tick_ * 37);
                ++s_.tick_;
                const node::Rect r{0, y, s_.w_, std::min(y + 64, s_.h_)};
                s_.fill(r, c, static_cast<std::uint8_t>(255 - c), 128);
                step.dirty = std::vector<node::Rect>{r};
            }
            if (step.err) return base::Fail(*step.err);
            copy_ = s_.pix_;
            node::CaptureFrame f;
            f.W = step.w > 0 ? step.w : s_.w_;
            f.H = step.h > 0 ? step.h : s_.h_;
            f.Stride = f.W * 4;
            f.BGRA = copy_;
            f.Dirty = std::move(step.dirty);
            return f;
        }

      private:
        FakeScreen& s_;
        bool first_ = true;
        bool closed_ = false;
        std::vector<std::uint8_t> copy_;
    };

    void fill(node::Rect r, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, h_); ++y) {
            for (int x = std::max(r.Left, 0); x < std::min(r.Right, w_); ++x) {
                std::uint8_t* p = &pix_[(static_cast<std::size_t>(y) * w_ + x) * 4];
                p[0] = blue;
                p[1] = green;
                p[2] = red;
                p[3] = 255;
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<node::CaptureOptions> opened_;
    std::optional<base::Error> openErr_;
    std::deque<Step> steps_;
    bool busy_ = false;
    int tick_ = 0;
    int closed_ = 0;
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> pix_;
};

// The process log, captured for one test.
using SharedLog = nodetest::LogCapture;

}  // namespace screentest
