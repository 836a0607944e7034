// Which one mode a start of the program runs, decided from its options alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/options.h"
#include "node/platform/displaylook.h"

namespace app {

enum class Mode {
    Password,  // -nopass, -setpass or -checkpass: a console password tool
    SelfTest,  // -selftest: the permission report
    Serve,     // -serve: host only, no window
    Window,    // the window application
    Console,   // the console viewer (-addr, -shot, -type or -nowindow)
};

// A password tool wins over everything, -selftest over everything else,
// -serve over every viewer option; a console run needs -addr, -shot, -type
// or -nowindow. -files, -pass, -w, -q and -mon alone start the window
// application.
Mode chooseMode(const Options& o);

// True when exe is an installed program: <prefix>/bin/<name> with
// <prefix>/share/applications/zelmoran.desktop beside it.
bool inBundle(const std::string& exe);

// Whether this start's output goes to the log file: an installed program
// started from the desktop's menu, by the login service or by the session
// (its standard error is no terminal) has no terminal anyone reads. Started
// from a terminal, it prints there like a copy run from its build folder.
bool outputToLogFile(const std::string& exe, bool stderrIsTerminal);

// Why no window can open on the X display reach names (DISPLAY), as one line
// for the terminal, with the server's own reason when it refused; "" when
// the display lets the program in.
std::string displayTrouble(const node::DisplayReach& reach);

// The install prefix of exe when it is such a program, by the path alone
// (the folder must be named exactly "bin") and exists for the desktop
// entry; nothing otherwise.
std::optional<std::string> installPrefix(const std::string& exe,
                                         const std::function<bool(const std::string&)>& exists);

}  // namespace app
