// The program's own output: what it prints for a person (standard output and
// standard error) and the process log. Every console text of the program goes
// through these writers, so that logToFile can move all of it at once.
#pragma once

#include <string_view>

#include "base/format.h"

namespace app {

// Writes text as it is to the program's standard output or standard error
// (after logToFile: to the log file; after copyToStderr: to standard error as
// well). Safe from any thread.
void printOut(std::string_view text);
void printErr(std::string_view text);

template <typename... A>
void outf(std::string_view fmt, const A&... args) {
    printOut(base::Format(fmt, args...));
}

// Appends the program's standard output, standard error and log to the log
// file (created 0644 in its 0700 folder) and writes the start banner. The
// process's descriptors 1 and 2 stay as they are, so a crash report or a
// library's own output still reaches the streams the process started with.
// A file that cannot be opened changes nothing.
void logToFile();

// True once logToFile has moved the output; set before any background work
// starts.
bool loggingToFile();

// For a console tool, which a script may run: from now on every printed text
// and log line also goes to the process's standard error (descriptor 2) when
// that is open, unless it already went to that very file (a terminal that
// is standard output too, 2>&1, or the log file itself). Called once, after
// logToFile when that applies, so the log file's banner stays its own.
void copyToStderr();

}  // namespace app
