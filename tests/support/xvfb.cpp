#include "support/xvfb.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

namespace testing_support {
namespace {

// The network namespace this program started in, taken before main runs:
// test bodies enter namespaces of their own on any thread, the main one
// included. Process 1's namespace is not a choice: reading it needs rights
// that root in a container or sandbox may not have.
const int startNet = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);

bool inStartNet() {
    struct stat start {
    }, here{};
    return startNet >= 0 && ::fstat(startNet, &start) == 0 &&
           ::stat("/proc/thread-self/ns/net", &here) == 0 && start.st_ino == here.st_ino &&
           start.st_dev == here.st_dev;
}

}  // namespace

Xvfb::Xvfb(const std::vector<std::string>& extra, const std::string& screen, Net net) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          screen,
                                     "-nolisten", "tcp",        "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Every server starts in the namespace the program started in, whichever
    // one the calling thread is in. A server started inside a test's
    // namespace binds its abstract socket there, so it does not see that a
    // server of the other namespace already has a number, and replaces that
    // server's socket file: other tests then reach the wrong server or none.
    // Within one namespace the abstract socket keeps the numbers apart.
    const bool moveNet = net == Net::Start && !inStartNet();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec. A server that
        // cannot start in the right namespace does not start at all.
        if (moveNet && ::setns(startNet, CLONE_NEWNET) != 0) ::_exit(127);
        ::fcntl(fds[1], F_SETFD, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

void StartAboveOthers(std::optional<Xvfb>& server, int from) {
    // Spread by process so that two such tests seldom try the same numbers.
    const int first = from + static_cast<int>(getpid() % 300);
    for (int n = first; n < first + 50; ++n) {
        // Built in two steps: GCC 12's -Wrestrict misreads ":" + to_string(n).
        std::string name = ":";
        name += std::to_string(n);
        server.emplace(std::vector<std::string>{name});
        if (server->ok()) return;
    }
}

void StartTcpOnly(std::optional<Xvfb>& server) {
    const int first = 300 + static_cast<int>(getpid() % 250);
    for (int n = first; n < first + 50; ++n) {
        std::string name = ":";
        name += std::to_string(n);
        if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
        server.emplace(std::vector<std::string>{name, "-listen", "tcp", "-nolisten", "unix",
                                                "-nolisten", "local"},
                       "640x480x24", Xvfb::Net::Here);
        if (server->ok()) return;
    }
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

LoopbackNet::LoopbackNet() : back_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (!back_.valid() || ::unshare(CLONE_NEWNET) != 0) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
    ok_ = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok_ = ok_ && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (fd >= 0) ::close(fd);
}

LoopbackNet::~LoopbackNet() {
    if (back_.valid()) (void)::setns(back_.get(), CLONE_NEWNET);
}

DisplayEnv::DisplayEnv(const std::optional<std::string>& value) {
    if (const char* old = ::getenv("DISPLAY")) old_ = old;
    if (value) {
        ::setenv("DISPLAY", value->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

DisplayEnv::~DisplayEnv() {
    if (old_) {
        ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

EnvVar::EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

EnvVar::~EnvVar() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

bool WriteCookieFile(const std::string& path, const std::string& cookie) {
    return WriteAuthFile(path, {{"MIT-MAGIC-COOKIE-1", cookie}});
}

bool WriteAuthFile(const std::string& path, const std::vector<AuthEntry>& entries) {
    // One Xauthority record per entry: family, address, display number,
    // protocol name and data, each field but the first behind a big-endian
    // 16-bit length. The wildcard family with an empty display number
    // matches any display.
    std::string recs;
    const auto u16 = [&recs](std::size_t v) {
        recs.push_back(static_cast<char>(v >> 8));
        recs.push_back(static_cast<char>(v & 0xff));
    };
    const auto field = [&](const std::string& f) {
        u16(f.size());
        recs += f;
    };
    for (const AuthEntry& e : entries) {
        u16(0xffff);
        field("");
        field("");
        field(e.name);
        field(e.data);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << recs;
    return static_cast<bool>(out.flush());
}

}  // namespace testing_support
