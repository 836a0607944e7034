/*
 * Collects a file block by block until read reports its end, so the size need not be known
 * beforehand.
 */
#include "base/readfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace base {

Result<std::string> ReadFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Fail(SysError(errno, "open " + path));
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal cut the read short before any byte arrived, so asking again loses nothing.
            if (errno == EINTR) continue;
            return Fail(SysError(errno, "read " + path));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace base
