/*
 * Holds the state of both panes, the note and the busy mark, with each reader and writer taking
 * mu_ for a short step. Writers change the state in an inner block and call fire() after it, so
 * the hook can read the panel back without locking mu_ twice on one thread. A listing takes a
 * number from ticket() before it starts and hands it to setPane(), which compares it with the last
 * one let through. Begin() and Done() bracket one action and leave the hook alone.
 */
#include "node/files/panel.h"

#include <limits>

#include "node/humansize.h"

namespace node {

void FilesPanel::fire() const {
    if (Changed) Changed();
}

void FilesPanel::setNoteText(std::string text) {
    {
        std::lock_guard lock(mu_);
        note_ = std::move(text);
    }
    fire();
}

void FilesPanel::SetProgress(std::int64_t done, std::int64_t total, std::string_view verb,
                             std::string_view what) {
    // done * 100 could overflow for sizes the other computer reports.
    std::int64_t pct = 0;
    // Up to kBig, done * 100 fits in 64 bits, so 1 of 3 gives 100 / 3 = 33. Above it total is
    // divided first; total exceeds done there, so total / 100 can't be zero.
    constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max() / 100;
    if (total > 0 && done > 0) {
        if (done >= total) {
            pct = 100;  // a host may send more than it listed
        } else {
            pct = done <= kBig ? done * 100 / total : done / (total / 100);
        }
    }
    SetNote(Say(translate_, "files.progress", "%s %s из %s (%d%%) · %s"), verb,
            HumanSize(translate_, done), HumanSize(translate_, total), pct, what);
}

Pane FilesPanel::Snapshot(bool remote) const {
    std::lock_guard lock(mu_);
    return remote ? remote_ : local_;
}

std::uint64_t FilesPanel::Generation(bool remote) const {
    std::lock_guard lock(mu_);
    return gen_[remote ? 1 : 0];
}

std::string FilesPanel::Note() const {
    std::lock_guard lock(mu_);
    return note_;
}

bool FilesPanel::Begin() {
    std::lock_guard lock(mu_);
    if (busy_) return false;
    busy_ = true;
    return true;
}

void FilesPanel::Done() {
    std::lock_guard lock(mu_);
    busy_ = false;
}

bool FilesPanel::Busy() const {
    std::lock_guard lock(mu_);
    return busy_;
}

std::uint64_t FilesPanel::ticket(bool remote) {
    std::lock_guard lock(mu_);
    // Counting up before returning makes the first ticket 1, which leaves 0 free for unnumbered
    // calls of setPane().
    return ++issued_[remote ? 1 : 0];
}

namespace {

bool samePane(const Pane& a, const Pane& b) {
    return a.Path == b.Path && a.Up == b.Up && a.Remote == b.Remote && a.Entries == b.Entries;
}

}  // namespace

void FilesPanel::setPane(bool remote, Pane pane, std::uint64_t ticket, std::string_view message) {
    const std::string prefix = remote ? Say(translate_, "files.side.right", "справа: ")
                                      : Say(translate_, "files.side.left", "слева: ");
    const int side = remote ? 1 : 0;
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        if (ticket != 0) {
            // With tickets 1 and 2 issued, 2 arriving first sets applied_ to 2, and 1 is then
            // dropped together with its message. Arriving in order, both are shown.
            if (applied_[side] > ticket) return;
            applied_[side] = ticket;
        }
        Pane& cur = remote ? remote_ : local_;
        // samePane() leaves Select out, so a selection has to count as a change by itself.
        changed = !pane.Select.empty() || !samePane(cur, pane);
        if (changed) {
            cur = std::move(pane);
            ++gen_[side];
        }
        if (!message.empty()) note_ = prefix + std::string(message);
    }
    if (changed || !message.empty()) fire();
}

std::string rootWord(const Pane& pane, const Translator& translate) {
    bool drives = !pane.Entries.empty();
    for (const FileEntry& e : pane.Entries) {
        if (!e.Name.ends_with(":\\")) drives = false;
    }
    return drives ? Say(translate, "files.root.drives", "Диски")
                  : Say(translate, "files.root.top", "Верхний уровень");
}

}  // namespace node
