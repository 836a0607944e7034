/*
 * Remembers the last power word and, when the connection drops, fixes a reconnection mode from it.
 * Note feeds Pending, Lost reads Pending once and stores the decision, and Retry can later turn a
 * wait into a park. Reset is needed before a new loss can be judged afresh.
 */
#include "node/cmd/powerwatch.h"

#include "node/cmd/power.h"

namespace node {

void PowerWatch::Note(std::string_view word, std::string_view src, Time t) {
    if (word == "cancel") {
        what.clear();
        by.clear();
        at = {};
        return;
    }
    if (word != "sleep" && word != "logoff" && word != "restart" && word != "unknown" &&
        word != "shutdown") {
        word = "unknown";
    }
    what = word;
    by = src;
    at = t;
}

std::pair<std::string, std::string> PowerWatch::Pending(Time now) const {
    if (what.empty() || now - at >= PowerWindow(what)) return {};
    return {what, by};
}

PowerMode PowerWatch::Lost(Time now) {
    // Returning early also keeps the first loss time, so repeated calls cannot restart the wait.
    if (mode != PowerMode::None) return mode;
    const std::string word = Pending(now).first;
    since = now;
    if (word == "sleep" || word == "shutdown") {
        mode = PowerMode::Park;
        why = word;
    } else if (word == "restart" || word == "unknown") {
        mode = PowerMode::Wait;
        why = word;
    } else if (word == "logoff") {
        mode = PowerMode::Retry;
        why = word;
    } else {
        mode = PowerMode::Retry;
        why.clear();
    }
    return mode;
}

PowerMode PowerWatch::Retry(Time now) {
    if (mode != PowerMode::Wait) return mode;
    // Counted from the loss, not from the notice: lost at 100 s, the wait holds at 999 s and
    // becomes a park at 1000 s.
    if (now - since >= std::chrono::seconds(900)) {
        mode = PowerMode::Park;
        why = "noreturn";
    }
    return mode;
}

}  // namespace node
