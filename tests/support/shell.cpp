/*
 * Helpers for running outside programs from tests: shell commands with their output captured,
 * window searches through xdotool with retries, quoting for the shell, and a direct spawn with
 * standard output on a pipe. SearchWindows repeats searchOnce, which in turn goes through
 * ShellOutput.
 */
#include "support/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

namespace testing_support {

std::string ShellOutput(const std::string& cmd) {
    std::string out;
    // The exit status is not reported: a command that could not start and one that printed nothing
    // both give an empty string.
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f) != nullptr)
            out += buf;
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

namespace {

// The window IDs one search prints; nothing when it ended with an X error.
std::optional<std::string> searchOnce(const std::string& display, const std::string& args) {
    // Error output is merged in so that an X error can be recognised in the text below.
    const std::string out =
        ShellOutput("DISPLAY=" + display + " timeout 60 xdotool search " + args + " 2>&1");
    if (out.find("X Error") != std::string::npos) return std::nullopt;
    // Other lines (a note on which fields were searched) are no windows.
    std::string ids;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        // Window IDs are plain decimal numbers, so a line with any other character is left out.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            ids += (ids.empty() ? "" : "\n") + line;
        at = end + 1;
    }
    return ids;
}

}  // namespace

std::string SearchWindows(const std::string& display, const std::string& args,
                          std::chrono::seconds wait) {
    const auto start = std::chrono::steady_clock::now();
    // A search that keeps failing is given up after a while even when no
    // wait was asked for.
    const auto giveUp = start + std::max(wait, std::chrono::seconds(30));
    for (;;) {
        const auto found = searchOnce(display, args);
        const auto now = std::chrono::steady_clock::now();
        // A clean search that found nothing is final only once wait has passed; with a wait of
        // zero the first clean answer returns at once. A failed search is retried until giveUp, at
        // least 30 seconds from the start.
        if (found && (!found->empty() || now >= start + wait)) return *found;
        if (now >= giveUp) return found ? *found : "";
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added, and a new one opened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

pid_t SpawnPiped(std::vector<std::string> args, int& out) {
    out = -1;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args must start with the program's path.
    if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    // The caller owns this read end and must close it, even when the result is -1 because the
    // spawn failed.
    out = p[0];
    return pid;
}

}  // namespace testing_support
