// Two network namespaces of the test's own, A and B, joined by a veth pair on
// 10.199.7.0/24 with a default route through it (so that 255.255.255.255
// leaves too). Each namespace lives as long as a small holder process; the
// fixture's destructor ends the holders and every process it started there,
// and the kernel then removes the namespaces and the pair. The machine's own
// interfaces are never touched. Needs root (CAP_SYS_ADMIN).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class NetnsPair {
  public:
    enum Side { A = 0, B = 1 };
    static constexpr const char* kAddr[2] = {"10.199.7.1", "10.199.7.2"};
    static constexpr const char* kIf[2] = {"zma", "zmb"};
    static constexpr const char* kBroadcast = "10.199.7.255";

    NetnsPair() {
        if (::geteuid() != 0) {
            error_ = "needs root";
            return;
        }
        for (int s = 0; s < 2; ++s) {
            if (!startHolder(s)) return;
        }
        const std::string a = kIf[A], b = kIf[B];
        const std::vector<std::vector<std::string>> setupA = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", a, "type", "veth", "peer", "name", b, "netns",
             std::to_string(holder_[B])},
            {"ip", "addr", "add", std::string(kAddr[A]) + "/24", "dev", a},
            {"ip", "link", "set", a, "up"},
            {"ip", "route", "add", "default", "dev", a},
        };
        const std::vector<std::vector<std::string>> setupB = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "addr", "add", std::string(kAddr[B]) + "/24", "dev", b},
            {"ip", "link", "set", b, "up"},
            {"ip", "route", "add", "default", "dev", b},
        };
        for (const auto& argv : setupA) {
            if (Command(A, argv) != 0) {
                fail("setup in A failed: " + argv[1] + " " + argv[2]);
                return;
            }
        }
        for (const auto& argv : setupB) {
            if (Command(B, argv) != 0) {
                fail("setup in B failed: " + argv[1] + " " + argv[2]);
                return;
            }
        }
        ok_ = true;
    }

    ~NetnsPair() {
        for (pid_t pid : started_) {
            ::kill(pid, SIGTERM);
        }
        for (pid_t pid : started_) {
            // A process that ignores SIGTERM gets SIGKILL after a grace period.
            int i = 0;
            while (::waitpid(pid, nullptr, WNOHANG) == 0) {
                if (++i == 100) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                    break;
                }
                ::usleep(50000);
            }
        }
        for (int s = 0; s < 2; ++s) {
            if (keep_[s] >= 0) ::close(keep_[s]);
            if (holder_[s] > 0) ::waitpid(holder_[s], nullptr, 0);
        }
    }
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    // Runs fn in a child process inside the namespace and gives what fn
    // returned, or nothing when the child did not finish normally.
    std::optional<std::string> Run(Side s, const std::function<std::string()>& fn) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            if (!enter(s)) ::_exit(111);
            const std::string out = fn();
            std::size_t off = 0;
            while (off < out.size()) {
                const ssize_t n = ::write(p[1], out.data() + off, out.size() - off);
                if (n <= 0) ::_exit(112);
                off += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(p[1]);
        if (pid < 0) {
            ::close(p[0]);
            return std::nullopt;
        }
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(p[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }

    // Moves the calling thread (only it) into the namespace: sockets it opens
    // from now on belong there. For a thread the test starts and joins.
    bool EnterThread(Side s) { return enter(s); }

    // Starts argv in the namespace with env added to the environment; the
    // fixture ends it. Gives the pid, or -1.
    pid_t Spawn(Side s, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!enter(s)) ::_exit(111);
            for (const std::string& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    // Runs argv in the namespace to its end; its exit code, or -1.
    int Command(Side s, const std::vector<std::string>& argv) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!enter(s)) ::_exit(111);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (pid < 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The side's veth hardware address, "aa:bb:cc:dd:ee:ff".
    std::string MAC(Side s) {
        auto out = Run(s, [s] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq req{};
            std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", kIf[s]);
            const bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFHWADDR, &req) == 0;
            if (fd >= 0) ::close(fd);
            if (!ok) return std::string();
            char text[18];
            const auto* b = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2],
                          b[3], b[4], b[5]);
            return std::string(text);
        });
        return out.value_or("");
    }

  private:
    bool startHolder(int s) {
        int ready[2], keep[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return fail("pipe");
        if (::pipe2(keep, O_CLOEXEC) != 0) return fail("pipe");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            ::close(keep[1]);
            // The other holder's keep pipe stays with the test alone, so
            // that closing it ends that holder.
            for (int fd : keep_) {
                if (fd >= 0) ::close(fd);
            }
            const char ok = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            while (::read(keep[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(keep[0]);
        char ok = 'n';
        if (pid < 0 || ::read(ready[0], &ok, 1) != 1 || ok != 'y') {
            ::close(ready[0]);
            ::close(keep[1]);
            if (pid > 0) ::waitpid(pid, nullptr, 0);
            return fail("unshare(CLONE_NEWNET) failed");
        }
        ::close(ready[0]);
        holder_[s] = pid;
        keep_[s] = keep[1];
        return true;
    }

    bool enter(int s) {
        const std::string path = "/proc/" + std::to_string(holder_[s]) + "/ns/net";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    std::array<pid_t, 2> holder_{-1, -1};
    std::array<int, 2> keep_{-1, -1};
    std::vector<pid_t> started_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace testing_support
