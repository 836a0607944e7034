/*
 * Offers and reads X clipboard content by running the xclip tool. XclipOffer keeps one xclip
 * process alive as the clipboard's owner and asks through XclipGet until the offered type is
 * listed; XclipGet runs a short-lived xclip and collects its output from a pipe. Both start their
 * child through spawn and reap it with waitpid.
 */
#include "support/xclip.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

// The environment with DISPLAY replaced.
std::vector<std::string> envWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("DISPLAY=")) continue;
        env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + display);
    return env;
}

// Returns the child's pid, or -1 when it could not start. An outFd of 0 or more becomes the
// child's standard output; a negative one leaves it inherited.
pid_t spawn(const std::vector<std::string>& args, const std::string& display, int outFd) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // envp points into these strings, so the list must be complete before the pointers are taken
    // and must live until posix_spawnp returns.
    std::vector<std::string> env = envWith(display);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

XclipOffer::XclipOffer(const std::string& display, const std::string& type,
                       const std::string& data) {
    const std::string file = dir_ / "offer";
    {
        // The inner scope closes the file before xclip is started to read it.
        std::ofstream out(file, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) return;
    }
    // -quiet keeps xclip in the foreground; otherwise it would fork away and pid_ would not be the
    // process that owns the clipboard.
    pid_ =
        spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file}, display, -1);
    if (pid_ < 0) return;
    // A started xclip need not own the clipboard yet. The pauses alone add up to 400 * 50 ms = 20
    // seconds, plus the time each query takes; if the type never shows, ok_ is not set.
    for (int i = 0; i < 400; ++i) {
        if (auto t = XclipGet(display, "TARGETS", std::chrono::seconds(5));
            t && t->find(type) != std::string::npos) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XclipOffer::~XclipOffer() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// Gives nullopt when the pipe, the start or xclip itself fails, or when the limit passes; a clean
// exit without output gives an empty string.
std::optional<std::string> XclipGet(const std::string& display, const std::string& type,
                                    std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid =
        spawn({"xclip", "-selection", "clipboard", "-o", "-t", type}, display, fds[1]);
    ::close(fds[1]);
    // The write end is closed here by now; held open, it would keep read from ever reporting end
    // of file.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buf[65536];
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The remaining time is computed anew each round, so slow trickling output cannot stretch
        // the limit. A negative timeout would make poll wait for ever, so 200 ms past the deadline
        // counts as 0.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fds[0]);
    // Has to come before the kill: a pid of -1 there would address every process this one may
    // signal.
    if (pid < 0) return std::nullopt;
    // xclip waits for ever on an owner that never answers.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace testing_support
