// The session's new-folder, rename and delete actions on either pane.
#include "base/format.h"
#include "base/text.h"
#include "node/files/actions.h"
#include "node/files/client.h"
#include "node/files/errors.h"
#include "node/files/names.h"
#include "node/files/ops.h"
#include "node/files/panel.h"
#include "node/files/paths.h"
#include "node/files/xfernames.h"

namespace node {

// LocalRoots, when set, replaces the list from roots(). The local create, rename and remove below
// all take their roots from here, so they share one set.
std::vector<FileEntry> FilesSession::localRoots() const {
    return LocalRoots ? LocalRoots() : roots();
}

std::string FilesSession::where(bool remote) const {
    if (!remote) return Say(Translate, "files.where.here", "на этом компьютере");
    if (!Name.empty()) return Say(Translate, "files.where.named", "на %s", Name);
    return Say(Translate, "files.where.there", "на том компьютере");
}

// Names only the last element of the pane's current path, read at the time of the call, so the
// text follows the pane if it moves to another folder.
std::string FilesSession::inFolder(bool remote) const {
    return Say(Translate, "files.ask.in", "В «%s» %s", folderName(Panel->Snapshot(remote).Path),
               where(remote));
}

// The remote system is judged by the shape of its path: one starting with "/" gets the same rules
// as this computer, anything else, such as "C:\Users", gets Windows rules.
int FilesSession::rulesFor(bool remote) const {
    if (!remote || Panel->Snapshot(true).Path.starts_with("/")) return HereRules();
    return kWindowsRules;
}

std::string FilesSession::join(bool remote, const std::string& folder,
                               const std::string& name) const {
    // At the top level there is no folder to join to, so the name is the whole path.
    if (folder.empty()) return name;
    return remote ? joinRemote(folder, name) : joinLocal(folder, name);
}

// Only looks and claims nothing, so a true answer can be out of date by the time the action runs.
// NewFolder, RenameEntry and Delete therefore go through startOp, which tests again and claims the
// panel.
bool FilesSession::Ready(bool remote) {
    if (Panel->Snapshot(remote).Path.empty()) {
        note(Say(Translate, "files.op.top",
                 "сначала откройте папку — диски здесь не создают, не переименовывают и не "
                 "удаляют"));
        return false;
    }
    if (Panel->Busy()) {
        note(Say(Translate, "files.busy", "дождитесь конца текущей передачи"));
        return false;
    }
    return true;
}

// True means that Panel->Begin() succeeded and the caller now owes one Panel->Done() on every way
// out. Both refusals leave a note and owe nothing, which is why the empty path is tested before
// Begin.
bool FilesSession::startOp(const Pane& pane) {
    if (pane.Path.empty()) {
        note(Say(Translate, "files.op.top",
                 "сначала откройте папку — диски здесь не создают, не переименовывают и не "
                 "удаляют"));
        return false;
    }
    if (!Panel->Begin()) {
        note(Say(Translate, "files.busy", "дождитесь конца текущей передачи"));
        return false;
    }
    return true;
}

AskWords FilesSession::NewFolderWords(bool remote) const {
    return {Say(Translate, "files.mkdir.title", "Новая папка"),
            Say(Translate, "files.mkdir.label", "Имя новой папки"), inFolder(remote),
            Say(Translate, "files.mkdir.ok", "Создать")};
}

// The second value is the reason for refusing; the entry is meaningful only when that text is
// empty.
std::pair<FileEntry, std::string> FilesSession::PickOne(
    const std::vector<FileEntry>& selected) const {
    if (selected.empty()) return {{}, Say(Translate, "files.op.none", "ничего не выбрано")};
    if (selected.size() > 1) {
        return {{},
                Say(Translate, "files.rename.one",
                    "переименовать можно только что-то одно — выберите одну строку")};
    }
    return {selected[0], {}};
}

AskWords FilesSession::RenameWords(bool remote, const FileEntry& entry) const {
    return {Say(Translate, "files.rename.title", "Переименовать"),
            Say(Translate, "files.rename.label", "Новое имя для «%s»", entry.Name),
            inFolder(remote), Say(Translate, "files.rename.ok", "Переименовать")};
}

AskWords FilesSession::DeleteWords(bool remote, const std::vector<FileEntry>& selected) const {
    const std::string place = where(remote);
    std::string question;
    const std::size_t n = selected.size();
    if (n == 1 && selected[0].Dir) {
        question = Say(Translate, "files.del.dir", "Удалить папку «%s» со всем содержимым %s?",
                       selected[0].Name, place);
    } else if (n == 1) {
        // A single file is named without a mention of contents, which only the folder question
        // needs.
        question = Say(Translate, "files.del.file", "Удалить «%s» %s?", selected[0].Name, place);
    } else if (n > 3) {
        // Up to three names are spelled out in the question; from four on only the count is given,
        // which keeps the question short.
        question = Say(Translate, "files.del.many", "Удалить все выбранные (%d) %s?", n, place);
    } else {
        std::string list;
        for (const FileEntry& e : selected) {
            if (!list.empty()) list += ", ";
            list += Say(Translate, "files.del.quoted", "«%s»", e.Name);
        }
        question = Say(Translate, "files.del.few", "Удалить %s %s?", list, place);
    }
    // A single folder is left out here because its question already says that the contents go too.
    // With several entries the question does not tell folders apart, so the warning has to.
    const bool dirs = n > 1 && std::any_of(selected.begin(), selected.end(),
                                           [](const FileEntry& e) { return e.Dir; });
    const std::string warning =
        dirs ? Say(Translate, "files.del.forever.dirs",
                   "Папки удаляются со всем содержимым. Это навсегда: корзины здесь нет, "
                   "отменить нельзя.")
             : Say(Translate, "files.del.forever",
                   "Это навсегда: корзины здесь нет, отменить нельзя.");
    return {Say(Translate, "files.del.title", "Удаление"), question, warning,
            Say(Translate, "files.del.ok", "Удалить")};
}

// Tests the form of the name first, then clashes with the pane's listing. The listing may be older
// than the folder itself, so a name that passes can still be refused when the operation runs.
base::Status FilesSession::CheckNewName(bool remote, std::string_view name,
                                        std::string_view current) const {
    if (auto bad = CheckName(name, rulesFor(remote))) return base::Fail(bad->Err(Translate));
    // A rename that changes only letter case, "Docs" to "docs", would otherwise clash with the
    // entry's own row in the loop below. An empty current, as NewFolder passes, turns this
    // exception off.
    if (!current.empty() && base::EqualFold(name, current)) return {};
    for (const FileEntry& e : Panel->Snapshot(remote).Entries) {
        // Case is ignored under either set of rules, so "report.txt" is refused beside
        // "Report.TXT". The error names the existing entry in its own spelling.
        if (base::EqualFold(e.Name, name)) {
            return base::Fail(NameError{"taken", e.Name}.Err(Translate));
        }
    }
    return {};
}

// Sends one request and reads one reply. Failures come back in a form Reason can word: a tagged
// old-service error, a remote error that keeps its code, or the connection's own error.
base::Result<OpReply> FilesSession::op(const FileReq& req, std::chrono::nanoseconds wait) const {
    auto call = request(req);
    if (!call) return base::Fail(call.error());
    // request() has already set the usual reply deadline; a positive wait replaces it, and zero
    // keeps it.
    if (wait > std::chrono::nanoseconds::zero()) call->Conn().SetReadDeadline(base::After(wait));
    auto reply = readOpReply(call->In());
    if (reply) {
        // Tested before Error, so that an unknown operation is reported as an old service whatever
        // text came with it.
        if (reply->Code == "unknown") return base::Fail(OldServer(Translate));
        if (!reply->Error.empty()) return base::Fail(RemoteError(reply->Code, reply->Error));
        return reply;
    }
    if (base::Is(reply.error(), base::kEOF)) {
        // An old service closes on an operation it does not know; one that
        // still lists its top level is alive, only old.
        if (ListOnce("")) return base::Fail(OldServer(Translate));
    }
    // Also reached when the stream ended and the top level could not be listed either: the service
    // may be gone, so the first error stands.
    return base::Fail(reply.error());
}

// The request carries the full old path but only the bare new name, so the entry stays in its
// folder. The path returned is the one the host reports.
base::Result<std::string> FilesSession::RenameRemote(const std::string& path,
                                                     const std::string& name) const {
    FileReq req;
    req.Op = "rename";
    req.Path = path;
    req.Name = name;
    auto r = op(req, {});
    if (!r) return base::Fail(r.error());
    return r->Path;
}

void FilesSession::showResult(bool remote, const std::string& folder,
                              std::vector<std::string> sel) {
    // The user may have opened another folder while the operation ran; relisting the old one would
    // pull the pane back to it.
    if (Panel->Snapshot(remote).Path != folder) return;
    relist(remote, folder, std::move(sel), false);
}

void FilesSession::NewFolder(bool remote, const std::string& name) {
    const Pane pane = Panel->Snapshot(remote);
    // With an empty path startOp only leaves its note and returns before Begin, so no Done is
    // owed. Calling it here puts that note ahead of any complaint about the name.
    if (pane.Path.empty()) return (void)startOp(pane);
    // A bad name is refused before startOp, while there is still nothing to release.
    if (auto st = CheckNewName(remote, name, ""); !st) {
        return note(Say(Translate, "files.mkdir.failed", "не удалось создать папку «%s»: %s", name,
                        Reason(st, Translate)));
    }
    if (!startOp(pane)) return;
    // The folder and name are captured by value, so the task keeps working on the folder where it
    // was started even if the pane moves on. It uses this throughout, so the session must outlive
    // it.
    go([this, remote, name, folder = pane.Path] {
        const std::string target = join(remote, folder, name);
        base::Status st;
        if (remote) {
            FileReq req;
            req.Op = "mkdir";
            req.Path = target;
            // FilesClient::Mkdir sends the same operation without setting this flag.
            req.New = true;
            if (auto r = op(req, {}); !r) st = base::Fail(r.error());
        } else {
            st = MakeDir(target, localRoots(), Translate);
        }
        if (st) {
            note(Say(Translate, "files.mkdir.done", "создана папка «%s»", name));
            showResult(remote, folder, {name});
        } else {
            note(Say(Translate, "files.mkdir.failed", "не удалось создать папку «%s»: %s", name,
                     Reason(st, Translate)));
            // The folder is listed again after a failure too, since the listing may be what was
            // out of date, for example when the name turned out to be taken.
            showResult(remote, folder, {});
        }
        // Releases the claim made by startOp; both branches have to reach it, or later operations
        // would find the panel busy.
        Panel->Done();
    });
}

void FilesSession::RenameEntry(bool remote, const FileEntry& entry, const std::string& newName) {
    const Pane pane = Panel->Snapshot(remote);
    if (pane.Path.empty()) return (void)startOp(pane);
    // An unchanged name ends quietly, without a note or a request. The comparison is exact, so a
    // change of case goes on.
    if (newName == entry.Name) return;
    if (auto st = CheckNewName(remote, newName, entry.Name); !st) {
        return note(Say(Translate, "files.rename.failed", "не удалось переименовать «%s»: %s",
                        entry.Name, Reason(st, Translate)));
    }
    if (!startOp(pane)) return;
    go([this, remote, old = entry.Name, newName, folder = pane.Path] {
        const std::string path = join(remote, folder, old);
        base::Status st;
        if (remote) {
            // The path in the reply is not used here: the pane is relisted and selects newName.
            if (auto r = RenameRemote(path, newName); !r) st = base::Fail(r.error());
        } else if (auto r = RenameIn(path, newName, localRoots(), Translate); !r) {
            st = base::Fail(r.error());
        }
        if (st) {
            note(Say(Translate, "files.rename.done", "«%s» теперь «%s»", old, newName));
            showResult(remote, folder, {newName});
        } else {
            note(Say(Translate, "files.rename.failed", "не удалось переименовать «%s»: %s", old,
                     Reason(st, Translate)));
            // After a failure the entry should still have its old name, so that one is selected.
            showResult(remote, folder, {old});
        }
        Panel->Done();
    });
}

void FilesSession::Delete(bool remote, const std::vector<FileEntry>& selected) {
    const Pane pane = Panel->Snapshot(remote);
    if (pane.Path.empty()) return (void)startOp(pane);
    if (selected.empty()) return note(Say(Translate, "files.op.none", "ничего не выбрано"));
    if (!startOp(pane)) return;
    std::vector<std::string> names;
    for (const FileEntry& e : selected)
        names.push_back(e.Name);
    // Worked out now, while the snapshot still holds the doomed entries; their positions decide
    // the neighbour to select and are lost once the folder is listed again.
    std::vector<std::string> after = PickAfterDelete(pane.Entries, names);
    go([this, remote, names, after, folder = pane.Path] {
        if (names.size() == 1) {
            note(Say(Translate, "files.del.going.one", "удаляем «%s»…", names[0]));
        } else {
            note(Say(Translate, "files.del.going.many", "удаляем объекты (%d)…", names.size()));
        }
        // Entries go one at a time, in the order selected, and the first real failure ends the
        // run. What was removed before it stays removed.
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = join(remote, folder, names[i]);
            base::Status st;
            if (remote) {
                FileReq req;
                req.Op = "remove";
                req.Path = path;
                // Removing a folder with all its contents can take far longer than an ordinary
                // reply, so this request gets its own deadline of 15 minutes.
                if (auto r = op(req, std::chrono::minutes(15)); !r) st = base::Fail(r.error());
            } else {
                st = RemovePath(path, localRoots());
            }
            // An entry that is already gone counts as deleted, since the wanted result is there.
            // The error is read only after st has tested false.
            if (st || ErrCode(st.error()) == "missing") continue;
            if (i == 0) {
                note(Say(Translate, "files.del.failed", "не удалось удалить «%s»: %s", names[i],
                         Reason(st, Translate)));
            } else {
                // Here i is the number of entries dealt with before the failure, including those
                // already missing. If b fails among a, b, c, then i is 1.
                note(Say(Translate, "files.del.failed.after",
                         "не удалось удалить «%s»: %s · удалено до него: %d", names[i],
                         Reason(st, Translate), i));
            }
            // The failed entry and those not yet tried stay selected, b and c in that example, so
            // the deletion can be repeated for just the rest.
            showResult(remote, folder,
                       {names.begin() + static_cast<std::ptrdiff_t>(i), names.end()});
            // This early return skips the Done at the end of the task, so it needs its own.
            Panel->Done();
            return;
        }
        if (names.size() == 1) {
            note(Say(Translate, "files.del.done.one", "удалено «%s»", names[0]));
        } else {
            note(Say(Translate, "files.del.done.many", "удалено: %d", names.size()));
        }
        showResult(remote, folder, after);
        Panel->Done();
    });
}

}  // namespace node
