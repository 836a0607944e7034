// The pane controller's new-folder, rename and delete actions on either pane.
#include "base/format.h"
#include "base/text.h"
#include "node/files/actions.h"
#include "node/files/errors.h"
#include "node/files/localpaths.h"
#include "node/files/names.h"
#include "node/files/ops.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/xfernames.h"

namespace node {

std::vector<FileEntry> FilesPanes::localRoots() const {
    return LocalRoots ? LocalRoots() : roots();
}

std::string FilesPanes::where(bool remote) const {
    if (!remote) return Say(tr(), "files.where.here", "на этом компьютере");
    if (!Name.empty()) return Say(tr(), "files.where.named", "на компьютере %s", Name);
    return Say(tr(), "files.where.there", "на том компьютере");
}

std::string FilesPanes::inFolder(bool remote) const {
    return Say(tr(), "files.ask.in", "В папке «%s» %s", folderName(panel_.Snapshot(remote).Path),
               where(remote));
}

// Picks the name rules by the shape of the path shown: a right pane at "/home" gets this
// computer's rules, one at "C:\Users" gets the Windows rules. An empty right path also ends up
// with the Windows rules.
int FilesPanes::rulesFor(bool remote) const {
    if (!remote || panel_.Snapshot(true).Path.starts_with("/")) return HereRules();
    return kWindowsRules;
}

std::string FilesPanes::join(bool remote, const std::string& folder,
                             const std::string& name) const {
    if (folder.empty()) return name;
    return remote ? joinRemote(folder, name) : joinLocal(folder, name);
}

// A check for the window before it asks the user anything. It looks at the busy mark without
// taking it, so another action may still get in between; startOp() decides for good.
bool FilesPanes::Ready(bool remote) {
    if (panel_.Snapshot(remote).Path.empty()) {
        note(Say(tr(), "files.op.top",
                 "сначала откройте папку — диски здесь не создаются, не переименовываются и не "
                 "удаляются"));
        return false;
    }
    if (panel_.Busy()) {
        note(Say(tr(), "files.busy", "дождитесь конца текущей передачи"));
        return false;
    }
    return true;
}

// On true the caller owns the busy mark and must see that panel_.Done() is called. The path is
// checked before Begin(), so a refusal leaves no mark behind.
bool FilesPanes::startOp(const Pane& pane) {
    if (pane.Path.empty()) {
        note(Say(tr(), "files.op.top",
                 "сначала откройте папку — диски здесь не создаются, не переименовываются и не "
                 "удаляются"));
        return false;
    }
    if (!panel_.Begin()) {
        note(Say(tr(), "files.busy", "дождитесь конца текущей передачи"));
        return false;
    }
    return true;
}

AskWords FilesPanes::NewFolderWords(bool remote) const {
    return {Say(tr(), "files.mkdir.title", "Новая папка"),
            Say(tr(), "files.mkdir.label", "Имя новой папки"), inFolder(remote),
            Say(tr(), "files.mkdir.ok", "Создать")};
}

std::pair<FileEntry, std::string> FilesPanes::PickOne(
    const std::vector<FileEntry>& selected) const {
    if (selected.empty()) return {{}, Say(tr(), "files.op.none", "ничего не выбрано")};
    if (selected.size() > 1) {
        return {{},
                Say(tr(), "files.rename.one",
                    "переименовать можно что-то одно — отметьте одну строку")};
    }
    return {selected[0], {}};
}

AskWords FilesPanes::RenameWords(bool remote, const FileEntry& entry) const {
    return {Say(tr(), "files.rename.title", "Переименовать"),
            Say(tr(), "files.rename.label", "Новое имя для «%s»", entry.Name), inFolder(remote),
            Say(tr(), "files.rename.ok", "Переименовать")};
}

// The question has four forms: one folder, one other entry, two or three entries listed by name,
// and a bare count from four on. Two files a and b read as «a», «b»; five entries read as (5).
AskWords FilesPanes::DeleteWords(bool remote, const std::vector<FileEntry>& selected) const {
    const std::string place = where(remote);
    std::string question;
    const std::size_t n = selected.size();
    if (n == 1 && selected[0].Dir) {
        question = Say(tr(), "files.del.dir", "Удалить папку «%s» со всем, что в ней, %s?",
                       selected[0].Name, place);
    } else if (n == 1) {
        question = Say(tr(), "files.del.file", "Удалить «%s» %s?", selected[0].Name, place);
    } else if (n > 3) {
        question = Say(tr(), "files.del.many", "Удалить всё отмеченное (%d) %s?", n, place);
    } else {
        std::string list;
        for (const FileEntry& e : selected) {
            if (!list.empty()) list += ", ";
            list += Say(tr(), "files.del.quoted", "«%s»", e.Name);
        }
        question = Say(tr(), "files.del.few", "Удалить %s %s?", list, place);
    }
    // With a single folder the question already says that its contents go too, so the longer
    // warning is kept for several entries with a folder among them.
    const bool dirs = n > 1 && std::any_of(selected.begin(), selected.end(),
                                           [](const FileEntry& e) { return e.Dir; });
    const std::string warning = dirs
                                    ? Say(tr(), "files.del.forever.dirs",
                                          "Папки — со всем содержимым. Это навсегда: корзины здесь "
                                          "нет, вернуть будет нельзя.")
                                    : Say(tr(), "files.del.forever",
                                          "Это навсегда: корзины здесь нет, вернуть будет нельзя.");
    return {Say(tr(), "files.del.title", "Удалить"), question, warning,
            Say(tr(), "files.del.ok", "Удалить")};
}

// Checks against the pane as last listed, not against the disk, so a name that passes here can
// still be refused by the operation itself.
base::Status FilesPanes::CheckNewName(bool remote, std::string_view name,
                                      std::string_view current) const {
    if (auto bad = CheckName(name, rulesFor(remote))) return base::Fail(bad->Err(tr()));
    // A new spelling of the entry's own name, such as "Notes" for "notes", must pass here; the
    // loop below would find the entry itself and call the name taken.
    if (!current.empty() && base::EqualFold(name, current)) return {};
    for (const FileEntry& e : panel_.Snapshot(remote).Entries) {
        if (base::EqualFold(e.Name, name)) {
            // The error carries the listed spelling, which may differ in letter case from the
            // typed one.
            return base::Fail(NameError{"taken", e.Name}.Err(tr()));
        }
    }
    return {};
}

// If the user has moved the pane to another folder meanwhile, it is left where it is. Otherwise
// the listing runs on the calling task's thread, and since it isn't quiet, a listing error
// replaces the note of the action.
void FilesPanes::showResult(bool remote, const std::string& folder, std::vector<std::string> sel) {
    if (panel_.Snapshot(remote).Path != folder) return;
    relist(remote, folder, std::move(sel), false);
}

void FilesPanes::NewFolder(bool remote, const std::string& name) {
    const Pane pane = panel_.Snapshot(remote);
    // startOp() is called here for its note: with an empty path it refuses before it reaches the
    // busy mark.
    if (pane.Path.empty()) return (void)startOp(pane);
    // Checked before the mark is taken, so this return has nothing to release.
    if (auto st = CheckNewName(remote, name, ""); !st) {
        return note(
            Say(tr(), "files.mkdir.failed", "не создать папку «%s»: %s", name, Reason(st, tr())));
    }
    if (!startOp(pane)) return;
    // The name and folder are captured by value: the task outlives this call, and the folder stays
    // the one the user acted in even if the pane moves on.
    go([this, remote, name, folder = pane.Path] {
        const std::string target = join(remote, folder, name);
        base::Status st;
        if (remote) {
            FileReq req;
            req.Op = "mkdir";
            req.Path = target;
            req.New = true;
            if (auto r = Client.op(req, {}); !r) st = base::Fail(r.error());
        } else {
            st = MakeDir(target, localRoots(), tr());
        }
        if (st) {
            note(Say(tr(), "files.mkdir.done", "создана папка «%s»", name));
            showResult(remote, folder, {name});
        } else {
            note(Say(tr(), "files.mkdir.failed", "не создать папку «%s»: %s", name,
                     Reason(st, tr())));
            showResult(remote, folder, {});
        }
        // Released after the relisting, so no other action or transfer starts until the result has
        // been shown. A new way out of this task has to release it too.
        panel_.Done();
    });
}

void FilesPanes::RenameEntry(bool remote, const FileEntry& entry, const std::string& newName) {
    const Pane pane = panel_.Snapshot(remote);
    if (pane.Path.empty()) return (void)startOp(pane);
    // An unchanged name ends quietly, with no note and no relisting.
    if (newName == entry.Name) return;
    // The old name is passed along so that a change of letter case alone isn't taken for a clash
    // with the entry itself.
    if (auto st = CheckNewName(remote, newName, entry.Name); !st) {
        return note(Say(tr(), "files.rename.failed", "не переименовать «%s»: %s", entry.Name,
                        Reason(st, tr())));
    }
    if (!startOp(pane)) return;
    go([this, remote, old = entry.Name, newName, folder = pane.Path] {
        const std::string path = join(remote, folder, old);
        base::Status st;
        if (remote) {
            if (auto r = Client.RenameRemote(path, newName); !r) st = base::Fail(r.error());
        } else if (auto r = RenameIn(path, newName, localRoots(), tr()); !r) {
            st = base::Fail(r.error());
        }
        if (st) {
            note(Say(tr(), "files.rename.done", "«%s» теперь «%s»", old, newName));
            // The selection follows the entry: its new name after success, the old one after a
            // failure.
            showResult(remote, folder, {newName});
        } else {
            note(Say(tr(), "files.rename.failed", "не переименовать «%s»: %s", old,
                     Reason(st, tr())));
            showResult(remote, folder, {old});
        }
        panel_.Done();
    });
}

// Removes the selected entries one by one in the order given and stops at the first real failure.
// What was removed before it stays removed; nothing is rolled back.
void FilesPanes::Delete(bool remote, const std::vector<FileEntry>& selected) {
    const Pane pane = panel_.Snapshot(remote);
    if (pane.Path.empty()) return (void)startOp(pane);
    if (selected.empty()) return note(Say(tr(), "files.op.none", "ничего не выбрано"));
    if (!startOp(pane)) return;
    std::vector<std::string> names;
    for (const FileEntry& e : selected)
        names.push_back(e.Name);
    // Worked out from the listing as it was before the removal, while the selected entries still
    // have their places in it.
    std::vector<std::string> after = PickAfterDelete(pane.Entries, names);
    go([this, remote, names, after, folder = pane.Path] {
        if (names.size() == 1) {
            note(Say(tr(), "files.del.going.one", "удаляем «%s»…", names[0]));
        } else {
            note(Say(tr(), "files.del.going.many", "удаляем отмеченное (%d)…", names.size()));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = join(remote, folder, names[i]);
            base::Status st;
            if (remote) {
                FileReq req;
                req.Op = "remove";
                req.Path = path;
                if (auto r = Client.op(req, std::chrono::minutes(15)); !r)
                    st = base::Fail(r.error());
            } else {
                st = RemovePath(path, localRoots());
            }
            // An entry that is already gone counts as removed, since the outcome is the one asked
            // for. The error is read only when st has failed, because the test stops at a true st.
            if (st || ErrCode(st.error()) == "missing") continue;
            if (i == 0) {
                note(Say(tr(), "files.del.failed", "не удалить «%s»: %s", names[i],
                         Reason(st, tr())));
            } else {
                // i is the number of names dealt with before this one: a failure on the third has
                // i = 2. Names found missing are part of that count.
                note(Say(tr(), "files.del.failed.after",
                         "не удалить «%s»: %s · до этого удалено: %d", names[i], Reason(st, tr()),
                         i));
            }
            // Selects the failed entry and those not yet tried: with a, b, c and a failure on b,
            // the pane shows b and c selected, so the user can repeat the action on the rest.
            showResult(remote, folder,
                       {names.begin() + static_cast<std::ptrdiff_t>(i), names.end()});
            // This early way out needs its own release; without it the panel would stay busy and
            // refuse later actions.
            panel_.Done();
            return;
        }
        if (names.size() == 1) {
            note(Say(tr(), "files.del.done.one", "удалено: «%s»", names[0]));
        } else {
            note(Say(tr(), "files.del.done.many", "удалено: %d", names.size()));
        }
        // Reached when each name was removed or already missing; the selection prepared before the
        // removal is used now.
        showResult(remote, folder, after);
        panel_.Done();
    });
}

}  // namespace node
