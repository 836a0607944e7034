/*
 * Starts programs without a shell and builds two helpers on child processes. Sshd makes its keys
 * and configuration, starts the server and returns once a real login works; Scp and Rsync then run
 * clients against it with the same port, key and cipher. HeldFile forks a child that locks a file
 * and talks to it over two pipes. In both classes a positive pid_ means the child is up, and the
 * destructor ends and reaps it.
 */
#include "tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/net.h"
#include "support/tempdir.h"

extern char** environ;

namespace filesbench {
namespace {

// Given to the server and to the clients alike; the two must agree or no session starts.
const char kCipher[] = "aes256-gcm@openssh.com";

// Starts argv; with log set, its standard error goes there.
int spawn(const std::vector<std::string>& argv, const std::string& log = {}) {
    // The pointers lead into argv's strings, which have to live until the spawn call returns; the
    // list must end in a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    if (!log.empty())
        ::posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                           0600);
    pid_t pid = -1;
    // Looks args[0] up in PATH unless it holds a slash, and returns an error number instead of
    // setting errno. On success the caller has to reap the child.
    const int err = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    return err == 0 ? pid : -1;
}

int freePort() {
    // The listener is only there to have the system pick a port; it ends with this function,
    // before sshd binds the number.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    return ln ? (*ln)->Port() : 0;
}

}  // namespace

bool Run(const std::vector<std::string>& argv) {
    const int pid = spawn(argv);
    if (pid <= 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // Death by a signal counts as failure, just like a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Sshd::Sshd(const std::string& dir) : dir_(dir) {
    // dir must exist already. Each early return leaves pid_ at -1, so Ok() is false.
    for (const char* key : {"hostkey", "clientkey"}) {
        if (!Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key})) return;
    }
    testing_support::WriteFile(dir_ + "/authorized_keys",
                               testing_support::ReadFile(dir_ + "/clientkey.pub"));
    port_ = freePort();
    // The sessions get an empty home of their own: the account's shell
    // start-up files (which may run anything, for seconds) are no part of a
    // copy's time.
    ::mkdir((dir_ + "/home").c_str(), 0700);
    testing_support::WriteFile(
        dir_ + "/sshd_config",
        "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + dir_ +
            "/hostkey\nAuthorizedKeysFile " + dir_ +
            "/authorized_keys\nPermitRootLogin prohibit-password\n"
            "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            "StrictModes no\nUsePAM no\nSubsystem sftp internal-sftp\nCiphers " +
            kCipher + "\nPidFile " + dir_ + "/sshd.pid\nSetEnv HOME=" + dir_ + "/home\n");
    // sshd refuses to start without its privilege-separation folder.
    ::mkdir("/run/sshd", 0755);
    // -D keeps sshd in the foreground, so pid_ is the server itself and can be signalled and
    // reaped; -e sends its log to standard error, which spawn points at sshd.log.
    pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd_config"}, dir_ + "/sshd.log");
    if (pid_ <= 0) return;
    // A full login proves keys and configuration as well as the port. Up to 100 tries with 100 ms
    // between them allow about 10 s plus the time of the tries.
    for (int i = 0; i < 100; ++i) {
        if (Run({"ssh", "-p", std::to_string(port_), "-i", dir_ + "/clientkey", "-o",
                 "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                 "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "127.0.0.1", "true"}))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "sshd on port %d never answered\n", port_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

Sshd::~Sshd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

// The port is left out because ssh takes it as -p and scp as -P. BatchMode makes a client fail
// instead of waiting at a prompt.
std::vector<std::string> Sshd::options() const {
    return {"-i", dir_ + "/clientkey",        "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR",           "-c", kCipher};
}

std::vector<std::string> Sshd::Ssh() const {
    std::vector<std::string> cmd = {"ssh", "-p", std::to_string(port_)};
    for (const std::string& o : options())
        cmd.push_back(o);
    return cmd;
}

bool Sshd::Scp(const std::string& from, const std::string& to, bool tree) const {
    std::vector<std::string> cmd = {"scp", "-q", "-P", std::to_string(port_)};
    if (tree) cmd.push_back("-r");
    for (const std::string& o : options())
        cmd.push_back(o);
    cmd.push_back(from);
    cmd.push_back(to);
    return Run(cmd);
}

bool Sshd::Rsync(const std::string& from, const std::string& to) const {
    // rsync splits -e at spaces; every word here is ours and has none.
    std::string ssh;
    for (const std::string& w : Ssh())
        ssh += (ssh.empty() ? "" : " ") + w;
    return Run({"rsync", "-a", "-e", ssh, from, to});
}

HeldFile::HeldFile(std::string path) : path_(std::move(path)) {
    // ready carries the child's one-byte answer; release carries no data, and its closing is the
    // signal to exit. O_CLOEXEC keeps the ends out of programs started meanwhile, where an open
    // copy of the write end would hold back that signal.
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    base::Fd readyIn(ready[0]), readyOut(ready[1]);
    if (::pipe2(release, O_CLOEXEC) != 0) return;
    base::Fd releaseIn(release[0]);
    release_.reset(release[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe in the child of a process with threads.
        // It keeps nothing of this process's but its ends of the two pipes,
        // as 1 and 0: no connection of the copies stays open through it.
        ::dup2(ready[1], 1);
        ::dup2(release[0], 0);
        ::close_range(3, ~0U, 0);
        // O_EXCL makes a path that exists already a failure, reported as 0. The lock lasts as long
        // as this descriptor, so until the child exits.
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        (void)!::write(1, &held, 1);
        // Until the other end closes.
        (void)!::read(0, &held, 1);
        ::_exit(0);
    }
    if (pid < 0) return;
    // Without the parent's copy of the write end, a child that dies early gives end of file here
    // instead of a read that blocks forever.
    readyOut.reset();
    char held = 0;
    const bool told = ::read(readyIn.get(), &held, 1) == 1;
    pid_ = pid;
    if (!told || held != 1) {
        std::fprintf(stderr, "%s: the child could not hold it\n", path_.c_str());
        // Closed before the wait: the child exits only when its read sees the end of this pipe.
        release_.reset();
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

HeldFile::~HeldFile() {
    if (pid_ <= 0) return;
    // The same order as above, and the file is removed only after the child has gone and its lock
    // with it.
    release_.reset();
    ::waitpid(pid_, nullptr, 0);
    ::unlink(path_.c_str());
}

}  // namespace filesbench
