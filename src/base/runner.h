// The one way the program runs external programs: an argument vector (never a
// shell line), a time limit, and the program's output collected.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace base {

// Runs argv[0] (looked up in PATH when it has no slash) with the rest of argv
// as its arguments and waits at most limit for it. Standard output and
// standard error are collected together; on success that text is returned.
//
// Failures read "<program>: <reason> (<output>)", or "<program>: <reason>"
// when the output is empty, with the last path component of argv[0]; the
// reason ("exit status 1", "signal: Killed", a start failure, the time limit)
// stays reachable as the cause. A program that could not be started carries
// its errno (IsSys); one that overran its limit carries kTimeout and is killed
// together with everything it started.
using RunFunc = std::function<base::Result<std::string>(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds limit)>;

// The real runner. Any thread may call it.
base::Result<std::string> SysRun(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit);

}  // namespace base
