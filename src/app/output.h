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

// For a console tool, which a script may run: once logToFile has moved the
// output to the log file (the installed program started without a
// terminal), every printed text and log line from now on also goes to the
// process's standard error (descriptor 2) when that is open and is not the
// log file itself. Without logToFile it changes nothing: each line keeps its
// one place. Called once, after logToFile when that applies, so the log
// file's banner stays its own.
void copyToStderr();

}  // namespace app
