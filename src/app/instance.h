// One running Zelmoran per configuration folder: the folder holds one key and
// one relay number, so two processes on it would answer for the same
// computer twice. The first start holds a lock on <folder>/instance.lock
// (which names its process) for its whole life; the kernel frees the lock
// when that process ends, however it ends, so a crashed instance never
// blocks the next start.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "base/fd.h"

namespace app {

class InstanceLock {
  public:
    // What a start finds: the lock taken (other == 0), or the process ID of
    // the instance that holds it. An error when the lock file cannot be
    // opened; the caller then runs without the check.
    struct Taken;
    static base::Result<Taken> Take(const std::string& configDir);

    InstanceLock(InstanceLock&&) = default;
    InstanceLock& operator=(InstanceLock&&) = default;

  private:
    explicit InstanceLock(base::Fd fd) : fd_(std::move(fd)) {}
    base::Fd fd_;  // held open, and locked, until the process ends
};

struct InstanceLock::Taken {
    std::optional<InstanceLock> lock;  // set when this process is the instance
    pid_t other = 0;                   // else the instance's process ID (0: unknown)
};

// The log line of a start that finds another instance.
std::string otherInstanceLine(pid_t pid);
// The log line of a start that finds another instance and cannot bring its
// window forward: why says what the instance's socket answered.
std::string otherInstanceUnwokenLine(pid_t pid, const base::Error& why);

}  // namespace app
