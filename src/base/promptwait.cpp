#include "base/promptwait.h"

#include <poll.h>

#include <algorithm>

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
    int depth = 0;
    // A running average of the waits, in nanoseconds. It starts where the
    // first waits poll for the longest allowed.
    double average = static_cast<double>(std::chrono::nanoseconds(kMaxSpin).count()) / 2;
};

// Polls fd for events for at most budget; true once it is ready.
bool spinFor(int fd, short events, std::chrono::nanoseconds budget) {
    const auto until = Clock::now() + budget;
    do {
        pollfd p{fd, events, 0};
        if (::poll(&p, 1, 0) > 0) return true;
    } while (Clock::now() < until);
    return false;
}

State& state() {
    thread_local State s;
    return s;
}

}  // namespace

PromptReplies::PromptReplies() {
    ++state().depth;
}

PromptReplies::~PromptReplies() {
    --state().depth;
}

bool PromptActive() {
    return state().depth > 0;
}

std::chrono::nanoseconds SpinBudget() {
    const State& s = state();
    const double max = static_cast<double>(std::chrono::nanoseconds(kMaxSpin).count());
    if (s.depth == 0 || s.average > max) return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(static_cast<long long>(std::min(2 * s.average, max)));
}

void NoteWait(std::chrono::nanoseconds waited) {
    // One eighth of each new wait: a few slow answers in a row stop the
    // polling, a few quick ones start it again.
    State& s = state();
    s.average += (static_cast<double>(waited.count()) - s.average) / 8;
}

bool SpinUntilReady(int fd, short events) {
    const auto budget = SpinBudget();
    if (budget == std::chrono::nanoseconds::zero()) return false;
    const auto start = Clock::now();
    if (!spinFor(fd, events, budget)) return false;
    NoteWait(Clock::now() - start);
    return true;
}

}  // namespace base
