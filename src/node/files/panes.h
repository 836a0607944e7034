// The pane controller of the files window: it fills the two-pane model
// (panel.h) with listings of this computer and of the other one, moves the
// panes between folders, runs transfers between them and the new-folder,
// rename and delete actions on either side, all through one protocol client
// (client.h). Listings, transfers and actions run on background tasks the
// controller owns and joins when it goes, so the panel must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "node/files/actions.h"
#include "node/files/client.h"
#include "node/files/proto.h"
#include "node/tasks.h"

namespace node {

class FilesPanel;
struct Pane;
struct XferPlan;

class FilesPanes {
  public:
    // panel: the model the listings and actions report to; not owned.
    explicit FilesPanes(FilesPanel& panel) : panel_(panel) {}
    FilesPanes(const FilesPanes&) = delete;
    FilesPanes& operator=(const FilesPanes&) = delete;

    // Every exchange with the other computer goes through it; its
    // translator also gives the notes and prompts their texts.
    FilesClient Client;
    // The other computer's display name; may be empty.
    std::string Name;
    // The least time between two re-listings of the target pane while many
    // items are copied; 0: one second.
    std::chrono::nanoseconds RelistEvery{};
    // This computer's home folder for the first listing; empty: none.
    std::function<std::string()> Home;
    // This computer's top-level places.
    std::function<std::vector<FileEntry>()> LocalRoots;

    // Each returns at once unless said otherwise; the listing runs on a
    // background task.

    // Lists path into one pane on the calling thread; sel: names to select.
    // quiet: a failure changes nothing and sets no note.
    void relist(bool remote, const std::string& path, std::vector<std::string> sel, bool quiet);
    // First listings: the home folder on the left, the top level on the right.
    void Start();
    // Both panes again where they are.
    void RefreshBoth();
    // Into the child name of one pane, or to its parent for "..".
    void Enter(bool remote, const std::string& name);

    // Transfers between the panes; one at a time (the panel's busy mark).
    // Opening rows: a single folder is entered, anything else copied.
    void Activate(bool remote, const std::vector<FileEntry>& entries);
    // Copies entries of the left pane into the right pane's folder.
    void Upload(const std::vector<FileEntry>& entries);
    // Copies local paths into the right pane's folder; lead starts the note.
    void UploadPaths(const std::vector<std::string>& paths, const std::string& lead);
    // Copies entries of the right pane into the left pane's folder.
    void Download(const std::vector<FileEntry>& entries);
    // Runs a plan on the calling thread: folders, then items in order,
    // stopping at the first failure. The caller holds the busy mark; it is
    // released on every way out.
    void RunPlan(bool upload, const XferPlan& plan);

    // File actions on either pane. The preparations touch no network; the
    // actions return at once and run in a background task that holds the
    // panel's busy mark, reports in the note and lists the pane again with
    // the right names selected.

    // An action may start on that side now; else the note says why.
    bool Ready(bool remote);
    AskWords NewFolderWords(bool remote) const;
    // The one selected entry, or an empty entry and the reason.
    std::pair<FileEntry, std::string> PickOne(const std::vector<FileEntry>& selected) const;
    AskWords RenameWords(bool remote, const FileEntry& entry) const;
    AskWords DeleteWords(bool remote, const std::vector<FileEntry>& selected) const;
    // The typed name against the side's name rules and the pane's names;
    // current is the entry's own name when renaming (empty for a new folder).
    base::Status CheckNewName(bool remote, std::string_view name, std::string_view current) const;
    void NewFolder(bool remote, const std::string& name);
    void RenameEntry(bool remote, const FileEntry& entry, const std::string& newName);
    void Delete(bool remote, const std::vector<FileEntry>& selected);

    // Waits for every background task started so far (and those they start).
    void Wait() { tasks_.Wait(); }

  private:
    void go(std::function<void()> fn) { tasks_.Go(std::move(fn)); }
    const Translator& tr() const { return Client.Translate; }
    // Replaces the panel's note with text as it is.
    void note(const std::string& text);
    std::string where(bool remote) const;
    std::string inFolder(bool remote) const;
    int rulesFor(bool remote) const;
    std::string join(bool remote, const std::string& folder, const std::string& name) const;
    // Takes the busy mark for an action on pane; false (noted) when refused.
    bool startOp(const Pane& pane);
    void showResult(bool remote, const std::string& folder, std::vector<std::string> sel);
    std::vector<FileEntry> localRoots() const;

    FilesPanel& panel_;
    // Last: its threads are joined before the fields they use go.
    TaskGroup tasks_;
};

}  // namespace node
