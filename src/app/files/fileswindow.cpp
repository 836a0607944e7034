/*
 * Carries data two ways between the panel and the window. A panel change runs show, which skips a
 * side whose generation was already pushed, otherwise takes a snapshot, works out which rows stay
 * selected and hands the rows to the UI. In the other direction setSelection stores the reported
 * row numbers, and the commands resolve them through chosen before calling the pane controller.
 * Both directions number rows by rowEntries, so its order must stay the same for display and
 * lookup.
 */
#include "app/files/fileswindow.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/text/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "node/humansize.h"

namespace app {

namespace {

// The up row is recognised by this raw name; its translated label exists only in the rows built
// for display.
constexpr std::string_view kUp = "..";

std::vector<std::string> namesOf(const std::vector<node::FileEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries)
        names.push_back(e.Name);
    return names;
}

}  // namespace

// Matches by name because row numbers shift between listings: with "b" picked in "..", "a", "b"
// (row 2), a listing without "a" selects row 1. A name that is gone simply drops out.
keptRows keepRows(const std::vector<std::string>& names, const std::set<std::string>& picked,
                  const node::Pane& pane, const shownSide& prev) {
    std::set<std::string> want;
    bool scroll = false;
    // The pane's own request wins even when the folder is unchanged, so the user's picks are then
    // ignored.
    if (!pane.Select.empty()) {
        want.insert(pane.Select.begin(), pane.Select.end());
        scroll = true;
    } else if (prev.had && prev.path == pane.Path) {
        want = picked;
    } else if (prev.had && !prev.path.empty() && prev.up == pane.Path) {
        // At the top level a root's entry name is its whole path.
        want.insert(pane.Path.empty() ? prev.path : lastStep(prev.path));
        scroll = true;
    }
    keptRows out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != kUp && want.contains(names[i])) out.rows.push_back(static_cast<int>(i));
    }
    // With no row found there is nothing to scroll to, so the flag is cleared.
    out.scroll = scroll && !out.rows.empty();
    return out;
}

std::string lastStep(std::string_view path) {
    // Trailing separators go first, or the result would be empty: "/srv/data/" gives "data" and
    // "C:\" gives "C:". A path of separators only gives an empty string.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<node::FileEntry> rowEntries(const node::Pane& pane) {
    std::vector<node::FileEntry> rows;
    rows.reserve(pane.Entries.size() + 1);
    // Inside a folder this shifts each entry by one: entry 0 is row 1. At the top level entry 0 is
    // row 0.
    if (!pane.Path.empty()) rows.push_back({std::string(kUp), true, 0});
    rows.insert(rows.end(), pane.Entries.begin(), pane.Entries.end());
    return rows;
}

std::vector<fileRow> filesRows(const node::Pane& pane) {
    const node::Translator translate = catalogueTranslator();
    std::vector<fileRow> rows;
    for (const auto& e : rowEntries(pane)) {
        fileRow r{e.Name, e.Dir, {}, false};
        if (e.Name == kUp) {
            r.Name = node::Say(translate, "files.up", ".. наверх");
            r.Up = true;
        } else if (!e.Dir) {
            r.Size = node::HumanSize(translate, e.Size);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string sideTitle(const std::string& title, const node::Pane& pane) {
    const std::string place =
        pane.Path.empty() ? node::rootWord(pane, catalogueTranslator()) : pane.Path;
    return title + "   \u00B7   " + place;
}

filesWindow::filesWindow(std::shared_ptr<node::HostConn> conn, Reach reach,
                         std::unique_ptr<filesUI> ui)
    : conn_(std::move(conn)),
      dials_(std::move(reach.Dials)),
      ui_(std::move(ui)),
      panel_(std::make_unique<node::FilesPanel>(catalogueTranslator())),
      panes_(std::make_unique<node::FilesPanes>(*panel_)) {
    panes_->Client.Dial = std::move(reach.Dial);
    panes_->Name = std::move(reach.Name);
    // Through the relay every listing costs a round trip over the relay:
    // transfers re-list the target pane at most every 10 s there.
    panes_->RelistEvery = reach.Relayed ? std::chrono::seconds(10) : std::chrono::nanoseconds{};
    panes_->Client.Translate = catalogueTranslator();
    // Set once the members show uses are in place. It captures a plain this, which is why the
    // destructor waits for background work before the members go.
    panel_->Changed = [this] { show(); };
}

filesWindow::~filesWindow() {
    // Stopping the dials first makes the operations under way fail, so the wait below does not
    // last until they would have finished by themselves.
    close();
    panes_->Wait();
}

void filesWindow::close() {
    if (dials_) dials_->Stop();
}

void filesWindow::show() {
    if (!ui_) return;
    showSide(false, lang::T("files.side.local"));
    const std::string name = panes_->Name;
    showSide(true, name.empty()
                       ? node::Say(catalogueTranslator(), "files.side.that", "Тот компьютер")
                       : name);
    ui_->Note(panel_->Note());
}

void filesWindow::showSide(bool remote, const std::string& title) {
    // Read before the snapshot on purpose. A change between the two gives newer rows under the
    // older number, so the next show pushes again; the reverse order could mark a change as pushed
    // that was never shown.
    const std::uint64_t gen = panel_->Generation(remote);
    SideState& side = sides_[remote ? 1 : 0];
    {
        std::lock_guard lock(mu_);
        // The stored value is one higher, so generation 0 is still pushed the first time (0
        // against 1). Testing and setting under one lock lets only one of two threads push the
        // same generation.
        if (side.pushed == gen + 1) return;
        side.pushed = gen + 1;
    }
    const node::Pane pane = panel_->Snapshot(remote);
    const std::vector<std::string> names = namesOf(rowEntries(pane));
    keptRows kept;
    {
        std::lock_guard lock(mu_);
        // keepRows needs the previous push, so shown is replaced only afterwards, under the same
        // lock, and no setSelection can come in between.
        kept = keepRows(names, side.picked, pane, side.shown);
        side.shown = {true, pane.Path, pane.Up, names};
    }
    // Called without the lock: mu_ is not recursive, and a UI that reports its selection from
    // inside Side would otherwise deadlock in setSelection.
    if (ui_) ui_->Side(remote, sideTitle(title, pane), filesRows(pane), kept.rows, kept.scroll);
}

void filesWindow::setSelection(bool remote, const std::vector<int>& rows) {
    SideState& side = sides_[remote ? 1 : 0];
    std::lock_guard lock(mu_);
    // The numbers serve chosen, the names serve keepRows at the next push. Names come from the
    // rows last pushed, and numbers outside them add no name.
    side.sel = rows;
    side.picked.clear();
    for (int r : rows) {
        if (r >= 0 && static_cast<std::size_t>(r) < side.shown.names.size()) {
            side.picked.insert(side.shown.names[static_cast<std::size_t>(r)]);
        }
    }
}

std::vector<node::FileEntry> filesWindow::chosen(bool remote) {
    std::vector<int> sel;
    {
        std::lock_guard lock(mu_);
        // Copied so that the lock is released before the panel is asked for its snapshot.
        sel = sides_[remote ? 1 : 0].sel;
    }
    const auto rows = rowEntries(panel_->Snapshot(remote));
    std::vector<node::FileEntry> out;
    for (int r : sel) {
        if (r < 0 || static_cast<std::size_t>(r) >= rows.size()) continue;
        const auto& e = rows[static_cast<std::size_t>(r)];
        if (e.Name != kUp) out.push_back(e);
    }
    return out;
}

void filesWindow::activate(bool remote, int row) {
    const auto rows = rowEntries(panel_->Snapshot(remote));
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
    const auto& e = rows[static_cast<std::size_t>(row)];
    if (e.Name == kUp) {
        panes_->Enter(remote, std::string(kUp));
    } else {
        panes_->Activate(remote, {e});
    }
}

void filesWindow::send() {
    panes_->Upload(chosen(false));
}

void filesWindow::recv() {
    panes_->Download(chosen(true));
}

void filesWindow::newFolder(bool remote) {
    if (!ui_ || !panes_->Ready(remote)) return;
    // The proposed name is built from the entries now listed; the -1 below preselects all of it,
    // so typing replaces it.
    const std::string name =
        node::FreshFolderName(panel_->Snapshot(remote).Entries, catalogueTranslator());
    auto self = shared_from_this();
    ui_->Ask(
        panes_->NewFolderWords(remote), name, -1,
        [self, remote](const std::string& typed) {
            return self->panes_->CheckNewName(remote, typed, "");
        },
        [self, remote](const std::string& typed) { self->panes_->NewFolder(remote, typed); });
}

void filesWindow::rename(bool remote) {
    if (!ui_ || !panes_->Ready(remote)) return;
    auto [entry, why] = panes_->PickOne(chosen(remote));
    // A non-empty reason means there is no entry to rename; it becomes the status note and no
    // prompt opens.
    if (!why.empty()) {
        panel_->SetNote("%s", why);
        return;
    }
    const int stem = static_cast<int>(node::StemLength(entry.Name, entry.Dir));
    auto self = shared_from_this();
    ui_->Ask(
        panes_->RenameWords(remote, entry), entry.Name, stem,
        [self, remote, old = entry.Name](const std::string& typed) {
            return self->panes_->CheckNewName(remote, typed, old);
        },
        [self, remote, entry](const std::string& typed) {
            // The entry was captured when the prompt opened, so selecting another row meanwhile
            // does not change what is renamed.
            self->panes_->RenameEntry(remote, entry, typed);
        });
}

void filesWindow::remove(bool remote) {
    if (!ui_ || !panes_->Ready(remote)) return;
    auto entries = chosen(remote);
    if (entries.empty()) {
        // The pane controller says that nothing is selected.
        panes_->Delete(remote, {});
        return;
    }
    auto self = shared_from_this();
    // The question and the deletion use the same captured list, so what the user confirmed is what
    // is deleted, whatever is selected by then.
    ui_->Confirm(panes_->DeleteWords(remote, entries),
                 [self, remote, entries] { self->panes_->Delete(remote, entries); });
}

void filesWindow::dropped(const std::vector<std::string>& paths) {
    panes_->UploadPaths(paths, lang::T("files.drop.lead"));
}

std::shared_ptr<filesWindow> newFilesWindow(std::shared_ptr<node::HostConn> conn,
                                            std::unique_ptr<filesUI> ui) {
    filesWindow::Reach reach;
    if (conn) {
        // One link is shared by the dial function and the window, which is how close reaches dials
        // already under way. Without a connection reach stays empty and close does nothing.
        reach.Dials = std::make_shared<node::Link>(conn->Times(), conn->Keys());
        reach.Dial = [dial = node::DialWhileOpen(conn, reach.Dials, node::HostService::Files,
                                                 "соединение закрыто"),
                      dials = reach.Dials]() -> base::Result<std::unique_ptr<base::Conn>> {
            auto c = dial();
            // Only a failure after the window was closed is logged here; the error is returned to
            // the caller either way.
            if (!c && dials->Stopped()) {
                base::Logf("Файлы: окно закрыто, соединение не открылось: %v", c.error());
            }
            return c;
        };
        reach.Name = conn->Title();
        reach.Relayed = conn->Relayed();
    }
    return std::make_shared<filesWindow>(std::move(conn), std::move(reach), std::move(ui));
}

}  // namespace app
