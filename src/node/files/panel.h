// The model behind the files window: two panes (this computer's folder on
// the left, the other computer's on the right), one status note and one busy
// mark that lets a single transfer or file action run at a time. One lock
// guards it all; the window is told through one change hook, fired after the
// lock is released on the thread that made the change. Listings are numbered
// per pane, so a listing overtaken by a later-started one that was already
// shown is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "node/files/proto.h"
#include "node/say.h"

namespace node {

struct Pane {
    // The folder shown, as its lister gave it; empty: the top level.
    std::string Path;
    // Its parent as the lister gave it; empty at a root and at the top level.
    std::string Up;
    std::vector<FileEntry> Entries;
    bool Remote = false;
    // Names the window selects and scrolls to when it shows this pane.
    std::vector<std::string> Select;
};

class FilesPanel {
  public:
    explicit FilesPanel(Translator translate = {}) : translate_(std::move(translate)) {}
    FilesPanel(const FilesPanel&) = delete;
    FilesPanel& operator=(const FilesPanel&) = delete;

    // The change hook; set once, before the panel is shared.
    std::function<void()> Changed;

    // Sets the note to fmt formatted with args; the hook fires every time.
    template <typename... A>
    void SetNote(std::string_view fmt, const A&... args) {
        setNoteText(base::Format(fmt, args...));
    }
    // "<verb> <done> of <total> (<pct>%) · <what>".
    void SetProgress(std::int64_t done, std::int64_t total, std::string_view verb,
                     std::string_view what);

    // A copy of one side's pane (remote: the right one).
    Pane Snapshot(bool remote) const;
    std::uint64_t Generation(bool remote) const;
    std::string Note() const;

    // Takes the busy mark: false (and nothing changes) when it is held.
    bool Begin();
    // Releases it; the hook does not fire.
    void Done();
    bool Busy() const;

    // A new listing ticket of one side, taken before the listing starts.
    std::uint64_t ticket(bool remote);
    // Publishes a listing: dropped when a later ticket of the side was
    // already let through (ticket 0 always passes); the pane is replaced
    // (and its generation moves) only when it differs or carries a
    // selection; a non-empty message becomes the note with the side's
    // prefix. The hook fires when the pane changed or a message was given.
    void setPane(bool remote, Pane pane, std::uint64_t ticket, std::string_view message);

    const Translator& Translate() const { return translate_; }

  private:
    void setNoteText(std::string text);
    void fire() const;

    const Translator translate_;
    mutable std::mutex mu_;
    Pane local_;
    Pane remote_;
    std::string note_;
    bool busy_ = false;
    std::array<std::uint64_t, 2> gen_{};
    std::array<std::uint64_t, 2> issued_{};
    std::array<std::uint64_t, 2> applied_{};
};

// The word for a pane's top level in its title: "Drives" when every entry
// looks like a Windows drive ("C:\"), else "Top level".
std::string rootWord(const Pane& pane, const Translator& translate = {});

}  // namespace node
