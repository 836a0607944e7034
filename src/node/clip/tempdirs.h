// Private temporary folders for files that travel through the clipboard.
// Folders are made with mkdtemp in the system's temporary folder (mode 0700);
// removal deletes a tree without ever following a symbolic link, so a link
// planted inside cannot steer it elsewhere. Their delayed removal belongs to
// the folders' owners, on the owner's own timer: the folder that pastes are
// served from is kept by a KeptFolder (keptfolder.h); the host's offers and
// the viewer's promises remove the ones they drop (offer.h, viewerpromise.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace node {

// The system's temporary folder: TMPDIR when set to an absolute path, else /tmp.
std::string SystemTempDir();

// A new folder named prefix plus a unique suffix in SystemTempDir, mode 0700.
base::Result<std::string> MakeClipDir(std::string_view prefix);

// Removes dir and everything below it. Symbolic links are removed as links,
// never followed; a dir that is itself a link is refused.
base::Status RemoveTree(const std::string& dir);

}  // namespace node
