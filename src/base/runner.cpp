/*
 * Starts external programs with posix_spawn, either waiting under a time limit and collecting
 * their output, or leaving them to run on. Both ways prepare the child alike: standard streams
 * first, then other descriptors closed, signals back to their defaults, no shell in between. The
 * waiting form loops over three steps: ask for the exit status, drain the output pipe, sleep
 * briefly. Failures of either form get their text from the same helper.
 */
#include "base/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/duration.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/start.h"
#include "base/text.h"

extern char** environ;

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// Output beyond this is read and dropped, so a chatty program cannot fill
// memory before its time limit ends it.
constexpr std::size_t kMaxOutput = 1 << 20;

std::string programName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Output of nothing but white space counts as empty and leaves out the brackets. The %w keeps
// reason as the cause, so callers can still find its errno or tag.
base::Error runFailure(const std::string& path, const base::Error& reason,
                       const std::string& output) {
    std::string out = base::TrimSpace(output);
    if (out.empty()) return base::Errorf("%s: %w", programName(path), reason);
    return base::Errorf("%s: %w (%s)", programName(path), reason, out);
}

base::Error exitReason(int status) {
    if (WIFEXITED(status)) return base::Errorf("exit status %d", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return base::Errorf("signal: %s", name != nullptr ? name : "?");
    }
    return base::Errorf("wait status %d", status);
}

// Owns the attributes of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

base::Result<std::string> SysRun(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit) {
    if (argv.empty() || argv[0].empty()) return base::Fail("нечего запускать: пустая команда");
    const std::string& path = argv[0];

    int fds[2];
    // Close-on-exec keeps both ends out of a program another thread spawns at this moment; a stray
    // copy of the write end would hold back the end of the output. The copies dup2 makes on 1 and
    // 2 lack the flag and survive into the child.
    if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::SysError(errno, "pipe"));
    base::Fd readEnd(fds[0]);
    base::Fd writeEnd(fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 2);
    // Nothing of ours (listening sockets, the X connection) leaks into it.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // A group of its own, so that the time limit ends whatever it started.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    // Blocked and ignored signals pass through exec, so without this mask and the defaults set
    // below the program would inherit whatever this thread blocks and this process ignores.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attr, args.data(), environ);
    // The child has its own copies by now; while this one stayed open, read would never report the
    // end of the output.
    writeEnd.reset();
    if (rc != 0) return base::Fail(runFailure(path, base::SysError(rc), ""));

    const auto deadline = Clock::now() + limit;
    std::string output;
    auto take = [&](const char* data, std::size_t n) {
        // With 1048000 bytes stored, 576 of the next 4096 are kept. Once full, nothing is added,
        // but the pipe is still emptied, so the program does not stall on it.
        output.append(data, std::min(n, kMaxOutput - std::min(kMaxOutput, output.size())));
    };
    // Reads until the output closes and the program has ended. A program that
    // ends while something it started keeps the output open is done all the
    // same; a short poll interval notices that.
    fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    bool timedOut = false;
    bool reaped = false;
    bool closed = false;
    int status = 0;
    char buf[4096];
    while (!(reaped && closed)) {
        if (!reaped) {
            // Asked before the pipe is drained: whatever the program wrote before it ended is then
            // already in the pipe, and the reads below collect it before the loop is left. The
            // other order could lose its last lines.
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) reaped = true;
        }
        for (;;) {
            ssize_t got = read(readEnd.get(), buf, sizeof buf);
            if (got > 0) {
                take(buf, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) closed = true;
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        if (reaped) break;
        // Rounded up, so that 0.3 ms left counts as 1 and not as a limit already reached.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        // Once the output is closed only the exit is awaited, hence the shorter sleep; poll would
        // not sleep then, since a closed pipe makes it return at once.
        int wait = static_cast<int>(std::min<long long>(left.count(), closed ? 5 : 50));
        if (closed) {
            usleep(static_cast<useconds_t>(wait) * 1000);
        } else {
            poll(&p, 1, wait);
        }
    }

    if (timedOut) {
        // Reached only while the program is not reaped, so pid still belongs to it. The minus
        // addresses its process group, which has the same number because of setpgroup with 0.
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        base::Error reason =
            base::Errorf("не уложилась в %s", base::DurationText(limit)).WithTag(base::kTimeout);
        return base::Fail(runFailure(path, reason, output));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
    return base::Fail(runFailure(path, exitReason(status), output));
}

// Prepares the child as SysRun does, but without a pipe. An error here tells only that the start
// failed; how the program ends later is for the caller to learn through the returned process ID.
base::Result<int> SysStart(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return base::Fail("нечего запускать: пустая команда");
    const std::string& path = argv[0];
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // A session of its own: it outlives this process and its terminal.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc =
        posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0) return base::Fail(runFailure(path, base::SysError(rc), ""));
    return static_cast<int>(pid);
}

}  // namespace base
