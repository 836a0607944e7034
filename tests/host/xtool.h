// X tools (xrandr) run against a test's own display.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace hosttest {

// Runs args with DISPLAY set to display; the exit status, -1 when the tool
// could not run.
inline int RunXTool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> env{"DISPLAY=" + display};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The two monitors the input tests use, leaving part of the root window
// uncovered: A (primary) at 0,0 1000x700 and B at 1000,0 920x1080.
inline bool SetTwoMonitors(const std::string& display) {
    return RunXTool(display, {"xrandr", "--setmonitor", "*A", "1000/260x700/190+0+0", "screen"}) ==
               0 &&
           RunXTool(display, {"xrandr", "--setmonitor", "B", "920/240x1080/280+1000+0", "none"}) ==
               0;
}

}  // namespace hosttest
