/*
 * Keeps the status line's text and warning flag and pushes them to the window. Setting a note
 * bumps a generation number under the lock, so a timer started for an older note finds another
 * number and leaves the line alone. The lock is released before the window or describe_ is called.
 */
#include "app/remote/remotestatus.h"

#include "lang/lang.h"

namespace app {

std::string powerDownText(std::string_view why) {
    if (why == "logoff") return lang::T("remote.power.logoff");
    if (why == "restart") return lang::T("remote.power.restarting");
    if (why == "unknown") return lang::T("remote.power.goingdown");
    return lang::T("remote.control.lost");
}

std::string powerParkedText(std::string_view why) {
    if (why == "sleep") return lang::T("remote.power.asleep");
    if (why == "noreturn") return lang::T("remote.power.noreturn");
    return lang::T("remote.power.off");
}

// Index 1 of 3 reads as 2 of 3, since people count from one; -1 or 3 means all screens, and so
// does any index while mons is 0.
std::string monitorPhrase(std::int64_t mon, std::int64_t mons) {
    if (mon < 0 || mon >= mons) return lang::T("remote.mon.all");
    return lang::T("remote.mon.of", mon + 1, mons);
}

remoteStatus::remoteStatus(base::Timers& timers, std::chrono::nanoseconds noteFor,
                           std::function<std::string()> describe)
    : timers_(timers),
      noteFor_(noteFor),
      describe_(std::move(describe)),
      note_(lang::T("remote.status.connecting")) {}

std::pair<std::string, bool> remoteStatus::line() const {
    {
        std::lock_guard lock(mu_);
        if (blocked_) return {lang::T("remote.status.blocked"), true};
        if (!note_.empty()) return {note_, noteWarn_};
    }
    // Runs with mu_ released, so a lock taken inside describe_ is never nested in this one.
    return {describe_(), false};
}

void remoteStatus::show(screenUI& ui) const {
    auto [text, warn] = line();
    ui.Status(text, warn);
}

void remoteStatus::setNote(screenUI& ui, const std::string& text, bool warn) {
    {
        std::lock_guard lock(mu_);
        ++noteGen_;
        note_ = text;
        noteWarn_ = warn;
    }
    show(ui);
}

void remoteStatus::say(screenUI& ui, const std::string& text, bool warn) {
    std::uint64_t gen = 0;
    {
        std::lock_guard lock(mu_);
        // If this note gets 5 and the next one 6, the first timer finds 6 and returns.
        gen = ++noteGen_;
        note_ = text;
        noteWarn_ = warn;
    }
    // Armed before the note shows, so whoever sees it can count on its end.
    started_.add(timers_.After(noteFor_, [this, &ui, gen] {
        {
            std::lock_guard lock(mu_);
            // A later note (or a stream header) owns the line now.
            if (noteGen_ != gen) return;
            // Only the note ends here; show then picks the blocked warning or the description.
            note_.clear();
            noteWarn_ = false;
        }
        show(ui);
    }));
    show(ui);
}

void remoteStatus::blocked(screenUI& ui, bool on) {
    bool was = false;
    {
        std::lock_guard lock(mu_);
        was = blocked_;
        blocked_ = on;
    }
    if (was != on) show(ui);
}

void remoteStatus::streamOpened() {
    std::lock_guard lock(mu_);
    note_.clear();
    noteWarn_ = false;
    // Makes a timer still pending from an earlier say stale.
    ++noteGen_;
}

bool remoteStatus::streamLost(const std::string& text, bool warn) {
    std::lock_guard lock(mu_);
    // Checked under the lock that park and close take, so a stream breaking at the same moment
    // cannot overwrite the parking note.
    if (final_) return false;
    ++noteGen_;
    note_ = text;
    noteWarn_ = warn;
    return true;
}

void remoteStatus::park(screenUI& ui, const std::string& text) {
    {
        std::lock_guard lock(mu_);
        final_ = true;
        ++noteGen_;
        note_ = text;
        noteWarn_ = true;
    }
    show(ui);
}

void remoteStatus::close() {
    std::lock_guard lock(mu_);
    final_ = true;
}

void remoteStatus::stopTimers() {
    started_.stopAll();
}

}  // namespace app
