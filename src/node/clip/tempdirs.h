// Private temporary folders for files that travel through the clipboard, and
// their delayed removal. Folders are made with mkdtemp in the system's
// temporary folder (mode 0700); removal deletes a tree without ever following
// a symbolic link, so a link planted inside cannot steer it elsewhere.
//
// Delayed work runs on one process-wide timer thread, started on first use
// and joined when the process ends in order; work still pending then runs at
// once, so an orderly exit leaves no folder behind.
#pragma once

#include <chrono>
#include <functional>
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

// Runs fn on the process-wide timer thread once after has passed (or at
// orderly process exit, whichever comes first). fn must not block for long.
void RunLater(std::chrono::nanoseconds after, std::function<void()> fn);

// Runs every pending delayed task now, on the calling thread.
void RunPendingNow();

}  // namespace node
