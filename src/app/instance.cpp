/*
 * Decides by a non-blocking flock whether this process is the folder's instance, and words the log
 * lines for a start that is not. Take either records its own process ID in the lock file or reads
 * the holder's.
 */
#include "app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format.h"

namespace app {

base::Result<InstanceLock::Taken> InstanceLock::Take(const std::string& configDir) {
    std::error_code ec;
    // ec keeps this from throwing; a folder that could not be made shows up as the failed open
    // below.
    std::filesystem::create_directories(configDir, ec);
    const std::string path = configDir + "/instance.lock";
    // No O_TRUNC: it would wipe the holder's ID before the lock is tried. O_CLOEXEC keeps a
    // program started from here from inheriting the descriptor, and the lock with it.
    base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return base::Fail(base::Errorf("файл блокировки %q не открылся: %s", path,
                                       std::string(std::strerror(errno))));
    }
    Taken t;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return base::Fail(base::Errorf("файл блокировки %q не заблокировался: %s", path,
                                           std::string(std::strerror(errno))));
        }
        // The holder writes its ID right after taking the lock; a start in
        // that instant reads nothing and reports 0.
        char buf[32] = {};
        // The byte left out stays zero and ends the string for strtol: "4711\n" gives 4711.
        const ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
        if (n > 0) t.other = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
        if (t.other <= 0) t.other = 0;
        return t;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock is what counts; only the ID shown to a second start is lost.
    }
    // The descriptor must move out: closed on return, it would release the lock.
    t.lock = InstanceLock(std::move(fd));
    return t;
}

// An unknown holder, pid 0, gets no wording of its own.
std::string otherInstanceLine(pid_t pid) {
    return base::Format("Zelmoran уже работает (процесс %d) — показываю его окно и выхожу",
                        static_cast<long long>(pid));
}

std::string otherInstanceUnwokenLine(pid_t pid, const base::Error& why) {
    return base::Format("Zelmoran уже работает (процесс %d), но его окно не показать: %v — выхожу",
                        static_cast<long long>(pid), why);
}

}  // namespace app
