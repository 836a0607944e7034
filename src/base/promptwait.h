// Brief polling before a thread sleeps for an answer it expects at once.
//
// On a virtual machine, waking a thread that sleeps in poll costs tens of
// microseconds: the idle virtual CPU has to be resumed first. When the peer
// is on the same machine or a fast network and answers within a few dozen
// microseconds, that wake-up is most of the wait, and it comes once per
// message of a request-and-reply exchange. A thread marks the stretch where
// it expects such answers with a PromptReplies scope; its socket reads then
// poll for a short while before they sleep. The while follows this thread's
// recent waits: twice their average, at most kMaxSpin, and none once they
// average longer than that, so a slow link costs no polling.
#pragma once

#include <chrono>

namespace base {

inline constexpr std::chrono::microseconds kMaxSpin{250};

class PromptReplies {
  public:
    PromptReplies();
    ~PromptReplies();
    PromptReplies(const PromptReplies&) = delete;
    PromptReplies& operator=(const PromptReplies&) = delete;
};

// Inside a PromptReplies scope on this thread.
bool PromptActive();
// Polls fd for events within this thread's budget; true once it is ready.
// Counts as a wait for the budget when it succeeds.
bool SpinUntilReady(int fd, short events);
// The whole length of a wait that did not end while polling.
void NoteWait(std::chrono::nanoseconds waited);
// The polling this thread would do now (for tests).
std::chrono::nanoseconds SpinBudget();

}  // namespace base
