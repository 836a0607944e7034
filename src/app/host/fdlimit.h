// The process's limit of open descriptors, raised at host mode's start.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace app {

// Raises the soft RLIMIT_NOFILE to the hard one. Every connection a service
// holds costs a thread and three descriptors, and the common soft limit of
// 1,024 is reached by a few hundred idle peers; the hard limit is what the
// administrator allows. Returns the soft limit now in force.
base::Result<std::uint64_t> RaiseOpenFileLimit();

}  // namespace app
