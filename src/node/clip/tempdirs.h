// Private temporary folders for files that travel through the clipboard.
// Folders are made with mkdtemp in the system's temporary folder (mode 0700);
// removal deletes a tree without ever following a symbolic link, so a link
// planted inside cannot steer it elsewhere. Their delayed removal belongs to
// the folders' owners, on the owner's own timer: the folder that pastes are
// served from is kept by a KeptFolder (keptfolder.h); the host's offers and
// the viewer's promises remove the ones they drop (offer.h, viewerpromise.h).
// A run that ends without its orderly end (killed during a paste) leaves its
// folders behind; a later start removes them (RemoveEndedClipDirs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace node {

// The name prefixes of the clipboard's folders: the viewer's fetches of files
// copied on the host, and the host's fetches of files a viewer offered.
inline constexpr std::string_view kClipFetchPrefix = "zelmoran-clip-";
inline constexpr std::string_view kClipInPrefix = "zelmoran-clip-in-";

// The system's temporary folder: TMPDIR when set to an absolute path, else /tmp.
std::string SystemTempDir();

// A new folder in SystemTempDir, mode 0700, named prefix, this process's ID,
// "-" and a unique suffix: the ID tells a later start whether the run that
// made it still goes.
base::Result<std::string> MakeClipDir(std::string_view prefix);

// Removes dir and everything below it. Symbolic links are removed as links,
// never followed; a dir that is itself a link is refused.
base::Status RemoveTree(const std::string& dir);

// What RemoveEndedClipDirs did: the folders removed, and one error for each
// it could not remove wholly.
struct EndedClipDirs {
    int Removed = 0;
    std::vector<base::Error> Failed;
};

// Removes the clipboard's folders that runs which have ended left in
// SystemTempDir: named with either prefix and the ID of a process that is
// gone, or without an ID (made before folders carried one). Only folders of
// this user with mode 0700 are touched, reached by name in the temporary
// folder and never through a link; a folder of a process that still runs,
// this one included, stays.
EndedClipDirs RemoveEndedClipDirs();

}  // namespace node
