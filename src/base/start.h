// The no-wait form of the runner (base/runner.h): for a program that must
// outlive this process, such as the shell that starts it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace base {

// Starts argv (looked up in PATH when it has no slash) in a session of its
// own, standard streams on /dev/null, and returns its process ID without
// waiting: the caller reaps it or ends first. A program that cannot be
// started gives the same failure text as SysRun.
using StartFunc = std::function<base::Result<int>(const std::vector<std::string>& argv)>;

base::Result<int> SysStart(const std::vector<std::string>& argv);

}  // namespace base
