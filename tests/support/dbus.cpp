/*
 * Runs a private D-Bus daemon and helper processes for tests, so that mocks can own system service
 * names without touching the machine's real buses. The daemon's constructor writes a
 * configuration, starts the daemon and probes its socket until it answers. Helper processes are
 * then started with both bus addresses pointing at it. Children are ended and reaped by the same
 * function, whether through Stop or a destructor.
 */
#include "support/dbus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "base/runner.h"

extern char** environ;

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// Starts argv with envp, stdout and stderr into log; -1 when fork failed.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& log) {
    // The pointer arrays are built before the fork because allocating memory in the child is not
    // async-signal-safe. They point into args and env, which are copies owned by this call.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // A failed exec is not visible here: the caller still gets a valid pid, and the child exits
    // with 127.
    return pid;
}

// This process's environment without the variables that start with one of
// drop, plus add.
std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        bool skip = false;
        // Entries in drop include the "=", so a longer variable name with the same beginning is
        // kept.
        for (const auto& d : drop)
            skip = skip || v.starts_with(d);
        if (!skip) env.emplace_back(v);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

bool socketAnswers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Zeroing the whole address keeps the path terminated, since at most one byte less than the
    // field is copied.
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

void endProcess(pid_t& pid) {
    // Needed because kill with -1 would signal every process this user may signal. It also makes a
    // second call harmless, as pid is set to -1 after the wait.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

DbusDaemon::DbusDaemon() {
    if (dir_.path().empty()) return;
    const std::string d = dir_.path();
    // A bus of its own with no policy beyond "anyone may do anything": the
    // test's mocks own the names real system services would.
    WriteFile(d + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path=" +
                  d +
                  "/bus</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    // With --nofork the daemon stays the direct child, so pid_ is the process to watch and to end.
    pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + d + "/bus.conf", "--nofork",
                  "--nopidfile", "--nosyslog"},
                 environment({}, {}), d + "/daemon.log");
    if (pid_ < 0) return;
    // Up to 200 tries with 50 ms between them, about 10 seconds. If none succeeds, ok_ stays false
    // but pid_ is kept, so the destructor still ends the daemon.
    for (int i = 0; i < 200 && !ok_; ++i) {
        int status = 0;
        // Notices a daemon that exited early, for example on a bad configuration. This wait
        // already reaps it, so pid_ is cleared to keep Stop from signalling a reused pid.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ok_ = socketAnswers(d + "/bus");
        if (!ok_) std::this_thread::sleep_for(50ms);
    }
}

DbusDaemon::~DbusDaemon() {
    Stop();
}

void DbusDaemon::Stop() {
    endProcess(pid_);
    ok_ = false;
}

std::optional<std::string> DbusDaemon::Call(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"gdbus", "call", "--address", Address()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = base::SysRun(argv, 10s);
    if (!out) return std::nullopt;
    return *out;
}

bool DbusDaemon::WaitName(const std::string& name, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Asks at least once, even with a limit of zero. The limit is checked only between calls, so a
    // slow call can overrun it.
    do {
        auto out = Call({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                         "--method", "org.freedesktop.DBus.NameHasOwner", name});
        if (out && out->find("true") != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

BusProcess::BusProcess(const DbusDaemon& bus, const std::vector<std::string>& argv,
                       const std::string& logName)
    : log_(bus.Dir() + "/" + logName) {
    // The inherited addresses are dropped first, so that each variable appears just once in the
    // child's environment. The program needs a full path, because execve does not search PATH.
    pid_ = spawn(argv,
                 environment({"DBUS_SYSTEM_BUS_ADDRESS=", "DBUS_SESSION_BUS_ADDRESS="},
                             {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address(),
                              "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()}),
                 log_);
}

BusProcess::~BusProcess() {
    Stop();
}

void BusProcess::Stop() {
    endProcess(pid_);
}

std::string BusProcess::Output() const {
    // Read from the log file on each call, so it works both while the process runs and after it
    // has ended.
    return ReadFile(log_);
}

}  // namespace testing_support
