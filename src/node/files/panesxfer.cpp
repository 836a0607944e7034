// The pane controller's transfers between the two panes: checks on the main
// thread, planning and copying on one background task per transfer.
#include <memory>

#include "base/scopeexit.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/relister.h"
#include "node/files/xferdown.h"
#include "node/files/xfernames.h"
#include "node/files/xferplan.h"
#include "node/files/xferup.h"
#include "node/humansize.h"

namespace node {
namespace {

// The last element of a path of either computer.
std::string lastOfEither(std::string_view path) {
    // Trailing separators go first, so "/home/a/" and "C:\a\" both give "a", while a text of
    // separators alone gives an empty string.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

void FilesPanes::Activate(bool remote, const std::vector<FileEntry>& entries) {
    // Only a folder opened on its own is entered; a folder among several entries is transferred
    // with them.
    if (entries.size() == 1 && entries[0].Dir) return Enter(remote, entries[0].Name);
    if (entries.empty()) return;
    if (remote) return Download(entries);
    Upload(entries);
}

void FilesPanes::Upload(const std::vector<FileEntry>& entries) {
    const Pane left = panel_.Snapshot(false);
    if (entries.empty()) {
        return note(Say(tr(), "files.pick.left", "слева не выбрано ни одного файла"));
    }
    std::vector<std::string> paths;
    for (const FileEntry& e : entries) {
        // At the top level an entry's name is already its whole path, so nothing is joined in
        // front of it.
        paths.push_back(left.Path.empty() ? e.Name : joinLocal(left.Path, e.Name));
    }
    UploadPaths(paths, Say(tr(), "files.sending", "отправляем"));
}

void FilesPanes::UploadPaths(const std::vector<std::string>& paths, const std::string& lead) {
    if (paths.empty()) return;
    const Pane right = panel_.Snapshot(true);
    if (right.Path.empty()) {
        return note(Say(tr(), "files.open.right",
                        "справа откройте папку — в верхний уровень класть некуда"));
    }
    // Begin claims the one transfer slot, and a successful Begin needs its Done: the task below
    // calls it when planning fails, and otherwise RunPlan does on leaving. The checks that can
    // refuse stand above it, so they have nothing to give back.
    if (!panel_.Begin()) {
        return note(Say(tr(), "files.busy", "дождитесь конца текущей передачи"));
    }
    // The task outlives this call, so it holds its own copies. dst is fixed here too: opening
    // another folder on the right later does not redirect the upload.
    go([this, paths, lead, dst = right.Path] {
        auto plan = PlanUpload(paths, dst);
        if (!plan) {
            panel_.Done();
            return note(Say(tr(), "files.err.plan", "не собрать список: %v", plan.error()));
        }
        note(SendingNote(lead, *plan, tr()));
        RunPlan(true, *plan);
    });
}

void FilesPanes::Download(const std::vector<FileEntry>& entries) {
    const Pane left = panel_.Snapshot(false);
    const Pane right = panel_.Snapshot(true);
    if (entries.empty()) {
        return note(Say(tr(), "files.pick.right", "справа не выбрано ни одного файла"));
    }
    if (left.Path.empty()) {
        return note(
            Say(tr(), "files.open.left", "слева откройте папку — в верхний уровень класть некуда"));
    }
    if (!panel_.Begin()) {
        return note(Say(tr(), "files.busy", "дождитесь конца текущей передачи"));
    }
    go([this, entries, from = right.Path, dst = left.Path] {
        // Planning may list remote folders through this callback, which is why it runs inside the
        // task and not before it.
        auto plan = PlanDownload([this](std::string_view p) { return Client.ListOnce(p); }, entries,
                                 from, dst, tr());
        if (!plan) {
            panel_.Done();
            return note(Say(tr(), "files.err.plan", "не собрать список: %v", plan.error()));
        }
        note(GettingNote(*plan, tr()));
        RunPlan(false, *plan);
    });
}

void FilesPanes::RunPlan(bool upload, const XferPlan& plan) {
    // Declared first, so it is destroyed last: the relister has joined its threads and run is gone
    // before Done lets another transfer begin.
    base::ScopeExit release([this] { panel_.Done(); });
    // A plan with folders but no files goes on: the folders are made and the copy loop runs zero
    // times.
    if (plan.Items.empty() && plan.Dirs.empty()) return note(plan.String(tr()));

    std::unique_ptr<PlanRun> run;
    if (upload) {
        run = std::make_unique<UploadRun>(Client, plan);
    } else {
        run = std::make_unique<DownloadRun>(Client, plan);
    }
    if (!run->Opened()) {
        return note(Say(tr(), "files.err.mkdir", "не создать папку %s: %v", lastOfEither(plan.Dst),
                        run->Opened().error()));
    }
    // Folders come before the first file, in the plan's order, and the first one that fails ends
    // the transfer before anything is copied.
    for (const std::string& d : plan.Dirs) {
        if (auto st = run->MakeDir(d); !st) {
            return note(Say(tr(), "files.err.mkdir", "не создать папку %s: %v", lastOfEither(d),
                            st.error()));
        }
    }

    const std::string verb = XferVerb(upload, tr());
    const bool target = upload;  // the pane that receives: right for uploads
    // The path is read when the re-listing runs, not here, so it follows the pane if another
    // folder has been opened meanwhile.
    auto relistTarget = [this, target] { relist(target, panel_.Snapshot(target).Path, {}, true); };
    // A zero or negative RelistEvery becomes one second; passed on as it is, it would make the
    // gate re-list after practically every item.
    Relister relister(
        RelistEvery > std::chrono::nanoseconds::zero() ? RelistEvery : std::chrono::seconds(1),
        relistTarget);

    std::int64_t done = 0;
    const int count = static_cast<int>(plan.Items.size());
    for (int i = 0; i < count; ++i) {
        const XferItem& item = plan.Items[static_cast<std::size_t>(i)];
        const std::string what =
            Say(tr(), "files.of", "%d из %d · %s", i + 1, count, lastOfEither(item.From));
        panel_.SetProgress(done, plan.Bytes, verb, what);
        // n has to be the item's running total, since done stays unchanged until the item ends:
        // with 100 bytes finished earlier, n of 20 and then 50 shows 120 and then 150.
        const XferResult r = run->CopyFile(i, [&](std::int64_t n) {
            panel_.SetProgress(addSize(done, n), plan.Bytes, verb, what);
        });
        if (!r.Err) {
            note(Say(tr(), "files.err.broke", "прервалось на %s: %v", lastOfEither(item.From),
                     r.Err.error()));
            // Stopped first, so a delayed re-listing cannot follow the final one. That one goes
            // out as a task of its own, which may outlive this call because relistTarget holds
            // only this and target, by value.
            relister.stop();
            go(relistTarget);
            return;
        }
        // Counts the bytes the copy reports, not the planned size, so the sum can differ from
        // plan.Bytes if a file changed after planning.
        done = addSize(done, r.Bytes);
        relister.itemDone();
    }
    // Both panes are refreshed below, so a re-listing still waiting here would be redundant.
    relister.stop();
    note(DoneNote(upload, done, count, plan, tr()));
    RefreshBoth();
}

}  // namespace node
