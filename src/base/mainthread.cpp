#include "base/mainthread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace base {
namespace {

// One call's progress, shared by the caller and the function it posted.
struct CallState {
    enum Stage { kQueued, kRunning, kRan, kDropped, kAbandoned };
    std::mutex mu;
    std::condition_variable cv;
    Stage stage = kQueued;

    void Set(Stage s) {
        std::lock_guard lock(mu);
        stage = s;
        cv.notify_all();
    }
};

// Held by every copy of the posted function: when the last copy goes without
// having run (the loop dropped it), the caller hears so at once instead of
// waiting out its deadline.
struct DropNotice {
    explicit DropNotice(std::shared_ptr<CallState> s) : state(std::move(s)) {}
    DropNotice(const DropNotice&) = delete;
    DropNotice& operator=(const DropNotice&) = delete;
    ~DropNotice() {
        std::lock_guard lock(state->mu);
        if (state->stage == CallState::kQueued) {
            state->stage = CallState::kDropped;
            state->cv.notify_all();
        }
    }

    std::shared_ptr<CallState> state;
};

}  // namespace

bool MainThread::Call(const std::function<void()>& fn, Deadline deadline) {
    if (OnThread()) {
        fn();
        return true;
    }
    auto state = std::make_shared<CallState>();
    auto notice = std::make_shared<DropNotice>(state);
    // fn is used only while the caller waits for it (kRunning), so taking it
    // by reference is safe; an abandoned call never touches it.
    Post([state, notice = std::move(notice), &fn] {
        {
            std::lock_guard lock(state->mu);
            if (state->stage != CallState::kQueued) return;
            state->stage = CallState::kRunning;
        }
        fn();
        state->Set(CallState::kRan);
    });

    std::unique_lock lock(state->mu);
    const auto settled = [&] {
        return state->stage == CallState::kRan || state->stage == CallState::kDropped;
    };
    if (deadline == kNoDeadline) {
        state->cv.wait(lock, settled);
    } else if (!state->cv.wait_until(lock, deadline, settled)) {
        if (state->stage == CallState::kQueued) {
            state->stage = CallState::kAbandoned;
            return false;
        }
        // fn has started and may be using the caller's variables.
        state->cv.wait(lock, settled);
    }
    return state->stage == CallState::kRan;
}

}  // namespace base
