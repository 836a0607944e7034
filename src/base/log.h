// The one process log. Every line gets a "YYYY/MM/DD HH:MM:SS " local-time
// prefix and a newline; lines from many threads never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace base {

// Where finished lines (prefix and newline included) go. The default writes to
// standard error. Returns the previous sink so a test can restore it.
using LogSink = std::function<void(std::string_view line)>;
LogSink SetLogSink(LogSink sink);

// Writes to a file descriptor (for the log file, or standard error).
LogSink FdSink(int fd);

void LogLine(std::string_view text);

template <typename... A>
void Logf(std::string_view fmt, const A&... args) {
    LogLine(Format(fmt, args...));
}

}  // namespace base
