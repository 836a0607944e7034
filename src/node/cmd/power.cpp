/*
 * Keeps the host's current power word under a lock, lets it expire, and pushes power messages to
 * sessions in parallel. Note decides by age and strength whether a word is news, and Current
 * rebuilds the message from the stored word for a session that joins later. AnnounceTo uses none
 * of that state: it works on the targets and message it is given, so no notice lock is held while
 * connections are written.
 */
#include "node/cmd/power.h"

#include <condition_variable>

#include "node/tasks.h"

namespace node {

std::chrono::seconds PowerWindow(std::string_view word) {
    if (word == "sleep") return std::chrono::seconds(60);
    if (word == "logoff") return std::chrono::seconds(120);
    return std::chrono::seconds(600);
}

int PowerStrength(std::string_view word) {
    if (word == "sleep") return 1;
    if (word == "logoff") return 2;
    if (word == "unknown") return 3;
    if (word == "restart" || word == "shutdown") return 4;
    return 0;
}

StateMsg PowerMsg(std::string_view what, std::string_view by) {
    StateMsg m;
    m.T = "power";
    m.What = what;
    m.By = by;
    return m;
}

bool PowerNotices::currentLocked(Time now) const {
    return !what.empty() && now - at < PowerWindow(what);
}

bool PowerNotices::Note(std::string_view word, std::string_view src, Time now) {
    std::lock_guard lock(mu);
    // Read before "cancel" wipes the fields, since cancelling is news only if a notice was still
    // in force.
    const bool current = currentLocked(now);
    if (word == "cancel") {
        what.clear();
        by.clear();
        at = {};
        return current;
    }
    // A refused word leaves the stored time alone, so repeats do not extend the window. Equal
    // strength passes: during "logoff" (2), "sleep" (1) is refused and "restart" (4) accepted, and
    // "shutdown" (4) may then replace "restart".
    if (current && (word == what || PowerStrength(word) < PowerStrength(what))) return false;
    what = word;
    by = src;
    at = now;
    return true;
}

std::optional<StateMsg> PowerNotices::Current(Time now) {
    std::lock_guard lock(mu);
    if (what.empty() || what == "sleep" || !currentLocked(now)) return std::nullopt;
    return PowerMsg(what, by);
}

void PowerNotices::Clear() {
    std::lock_guard lock(mu);
    what.clear();
    by.clear();
    at = {};
}

namespace {

// Results of the pushes of one announcement. Shared with the push threads,
// which may outlive the announcement.
struct Tally {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t answered = 0;
    int ok = 0;
};

}  // namespace

int AnnounceTo(const std::vector<std::shared_ptr<PowerTarget>>& targets, const StateMsg& msg,
               bool push, bool hangUp, std::chrono::nanoseconds wait,
               std::chrono::nanoseconds slack, TaskGroup* background) {
    if (targets.empty()) return 0;
    const base::Deadline deadline = base::After(wait);
    int count = 0;
    TaskGroup local;
    if (push) {
        TaskGroup& group = background != nullptr ? *background : local;
        auto tally = std::make_shared<Tally>();
        for (const auto& t : targets) {
            // Captured by value because a push on the background group can still run after this
            // function has returned.
            group.Go([t, msg, deadline, tally] {
                const bool ok = t->PushBy(msg, deadline).has_value();
                std::lock_guard lock(tally->mu);
                tally->answered++;
                if (ok) tally->ok++;
                tally->cv.notify_all();
            });
        }
        std::unique_lock lock(tally->mu);
        tally->cv.wait_until(lock, deadline + slack,
                             [&] { return tally->answered == targets.size(); });
        // Copied under the lock; a push that succeeds after the wait ends is not counted.
        count = tally->ok;
    }
    // Comes after the wait, so that pushes get their time to write before the connections close.
    if (hangUp) {
        for (const auto& t : targets)
            t->HangUp();
    }
    return count;
}

}  // namespace node
