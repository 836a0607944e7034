// A private Xvfb server for one test, and X tools run against it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// Starts Xvfb on a display number the server picks itself (-displayfd), so
// parallel tests never race for one; kills and reaps it in the destructor.
// -noreset keeps what a test set (monitors) after the last client leaves.
class XServer {
  public:
    explicit XServer(const std::vector<std::string>& extra = {},
                     const std::string& screen = "1920x1080x24") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The server inherits the write end (dup2 clears close-on-exec).
        const int childFd = 3;
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(childFd),
                                         "-screen",   "0",          screen,
                                         "-nolisten", "tcp",        "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], childFd);
        pid_ = spawn(args, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }

    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }

    // Runs an X tool (xrandr, ...) with DISPLAY set to this server and
    // returns its exit status, -1 when it could not run.
    int Run(const std::vector<std::string>& args) const {
        std::vector<std::string> env{"DISPLAY=" + name_};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = spawn(args, &fa, &env);
        posix_spawn_file_actions_destroy(&fa);
        if (pid <= 0) return -1;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* fa,
                       const std::vector<std::string>* env = nullptr) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (env != nullptr) {
            for (const auto& e : *env)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
        }
        pid_t pid = -1;
        if (::posix_spawnp(&pid, argv[0], fa, nullptr, argv.data(),
                           env != nullptr ? envp.data() : environ) != 0) {
            return -1;
        }
        return pid;
    }

    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testing_support
