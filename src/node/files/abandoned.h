// Hidden files that a writer killed before it finished leaves beside its
// targets: where the file system has no unnamed files, or will not link them,
// a file is written under a hidden name, and a replacing file has one for an
// instant before its rename. A writer holds a lock on its file for as long as
// it has it open, so a hidden file of its prefix that no one holds and that
// has not changed for kAbandonedAfter was abandoned, and a later writer in
// that folder removes it.
#pragma once

#include <chrono>
#include <string_view>

namespace node {

inline constexpr std::chrono::minutes kAbandonedAfter{1};

// Locks the new file fd for its writer while fd stays open, without
// waiting: false when another process holds its lock already (anyone who
// may read the file can take it), and the writer must not use that file. A
// file system that keeps no locks is left as it is (its hidden files are
// then never judged abandoned).
bool HoldAsWriter(int fd);

// Removes from the folder dirfd the abandoned files of tempName(prefix)'s
// shape (isTempName): regular files of this user, held by no one and
// unchanged for kAbandonedAfter, reached by name and never through a link.
// This process reads a folder for them at most once per kAbandonedAfter of
// the steady clock (now is its time): a writer that read the folder for
// every file would pay more for that than for the file. What was left
// behind is then removed by the first writer there a minute after the
// folder was last read, rather than the first after it turned abandoned.
void SweepAbandoned(int dirfd, std::string_view prefix,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace node
