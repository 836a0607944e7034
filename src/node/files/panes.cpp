// The pane controller's listings and moves between folders.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "node/files/listdir.h"
#include "node/files/localpaths.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/xfernames.h"

namespace node {
namespace {

// HOME, else the password entry's home folder, else empty.
std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* out = nullptr;
    // A user without an entry gives 0 with out left null, so both are checked. pw_dir points into
    // buf and is copied into the returned string before buf goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
        out->pw_dir != nullptr) {
        return out->pw_dir;
    }
    return {};
}

}  // namespace

void FilesPanes::note(const std::string& text) {
    // The text goes in as an argument, so a percent sign in a file name isn't read as part of a
    // format.
    panel_.SetNote("%s", text);
}

void FilesPanes::relist(bool remote, const std::string& path, std::vector<std::string> sel,
                        bool quiet) {
    // Taken before the listing runs, so tickets follow the order of starting and not of finishing.
    const std::uint64_t ticket = panel_.ticket(remote);
    ListReply reply;
    if (!remote) {
        reply = ListDir(path, LocalRoots ? LocalRoots() : roots());
    } else {
        FileReq req;
        req.Op = "list";
        req.Path = path;
        auto call = Client.request(req);
        if (!call) {
            if (!quiet) {
                note(Say(tr(), "files.err.open", "не удалось открыть папку: %v", call.error()));
            }
            return;
        }
        auto r = readListReply(call->In());
        if (!r) {
            if (!quiet) {
                note(Say(tr(), "files.err.list", "не удалось прочитать список: %v", r.error()));
            }
            return;
        }
        reply = std::move(*r);
    }
    // When not quiet, a reply carrying an error is still published: its Path and Entries go to the
    // pane and its Error becomes the note.
    if (quiet && !reply.Error.empty()) return;
    Pane pane;
    pane.Path = reply.Path;
    pane.Up = reply.Up;
    pane.Entries = reply.Entries.value_or(std::vector<FileEntry>{});
    pane.Select = std::move(sel);
    panel_.setPane(remote, std::move(pane), ticket, reply.Error);
}

void FilesPanes::Start() {
    const std::string home = Home ? Home() : homeFolder();
    go([this, home] { relist(false, home, {}, false); });
    go([this] { relist(true, "", {}, false); });
}

void FilesPanes::RefreshBoth() {
    // Both paths are read here and captured by value, so each task lists the folder shown at the
    // time of the call.
    const std::string left = panel_.Snapshot(false).Path;
    const std::string right = panel_.Snapshot(true).Path;
    go([this, left] { relist(false, left, {}, false); });
    go([this, right] { relist(true, right, {}, false); });
}

void FilesPanes::Enter(bool remote, const std::string& name) {
    const Pane pane = panel_.Snapshot(remote);
    std::string target;
    if (name == "..") {
        // Up is empty at a root, so going up from there lists the top level.
        target = pane.Up;
    } else if (pane.Path.empty()) {
        // At the top level an entry's name is itself the path to open, so nothing is joined.
        target = name;
    } else if (remote) {
        target = joinRemote(pane.Path, name);
    } else {
        target = joinLocal(pane.Path, name);
    }
    go([this, remote, target] { relist(remote, target, {}, false); });
}

}  // namespace node
