// The console password tools: -nopass removes the connection password,
// -setpass sets a new one, -checkpass tells whether a typed one is stored.
// They read from the terminal (echo off) or from a pipe, one line per prompt.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "node/hostenv.h"

namespace app {

// Runs the first tool asked for (remove, then set, then check) on env's
// settings and prints to standard output. Returns the process's exit code (0
// or 1) when a tool ran, nothing when none was asked for.
std::optional<int> managePassword(node::HostEnv& env, bool set, bool remove, bool check);

// Prints prompt, reads one line from standard input with echo off on a
// terminal and returns it without its trailing CR and LF; blanks stay. Input
// that ends before anything was read is the error "пароль не введён". Lines
// are read through one shared 4 KiB reader, so lines piped in advance are
// taken one per prompt.
base::Result<std::string> askSecret(const std::string& prompt);

// Switches echo off when standard input is a terminal. Returns the action
// that puts the terminal back (always safe to call, also more than once) and
// whether echo went off. While echo is off, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT put the terminal back before they end the process.
struct Hush {
    std::function<void()> Restore;
    bool Off = false;
};
Hush hushTerminal();

}  // namespace app
