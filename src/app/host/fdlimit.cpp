/*
 * Reads the descriptor limits and writes them back only when soft and hard differ; a failing call
 * returns its errno as the error.
 */
#include "app/host/fdlimit.h"

#include <sys/resource.h>

#include <cerrno>

namespace app {

base::Result<std::uint64_t> RaiseOpenFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return base::Fail(base::SysError(errno, "getrlimit"));
    }
    if (lim.rlim_cur != lim.rlim_max) {
        // Only the soft value changes, which needs no privilege.
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            return base::Fail(base::SysError(errno, "setrlimit"));
        }
    }
    return static_cast<std::uint64_t>(lim.rlim_cur);
}

}  // namespace app
