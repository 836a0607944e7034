// A shell command's output, for tests and benchmarks that drive X tools
// (xdotool, xwininfo) whose commands they write themselves.
#pragma once

#include <string>

namespace testing_support {

// Runs cmd with /bin/sh and gives its standard output without trailing
// newlines and spaces; empty when it could not run.
std::string ShellOutput(const std::string& cmd);

// s as one word of a shell command: between single quotes, each single quote
// in it written as '\''.
std::string ShellQuote(const std::string& s);

}  // namespace testing_support
