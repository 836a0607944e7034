// A shell command's output, for tests and benchmarks that drive X tools
// (xdotool, xwininfo) whose commands they write themselves.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// Runs cmd with /bin/sh and gives its standard output without trailing
// newlines and spaces; empty when it could not run.
std::string ShellOutput(const std::string& cmd);

// The windows `xdotool search <args>` finds on display, one ID a line,
// waiting up to wait for at least one. xdotool ends at the first window that
// goes away while it walks the window tree (an X error, nothing found), as
// happens while a program starts or ends: such a search is made again, so an
// empty answer means that none was found.
std::string SearchWindows(const std::string& display, const std::string& args,
                          std::chrono::seconds wait = std::chrono::seconds(0));

// s as one word of a shell command: between single quotes, each single quote
// in it written as '\''.
std::string ShellQuote(const std::string& s);

// Starts args[0] (a path) with args, its standard output a pipe. Returns its
// pid (-1 when it could not start) and sets out to the pipe's reading end
// (-1 when there is none), which the caller closes.
pid_t SpawnPiped(std::vector<std::string> args, int& out);

}  // namespace testing_support
