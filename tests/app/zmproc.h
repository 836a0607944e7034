// Runs the built program as a child process with its own environment and
// collects what it printed on each stream.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace apptest {

struct Ran {
    int Code = -1;  // exit code; -1 when the process did not exit normally
    int Signal = 0;
    std::string Out, Err;
};

// HOME, the XDG folders and DISPLAY of the test process are not inherited:
// set is the child's only source of them (nullopt: left unset).
using EnvSet = std::map<std::string, std::optional<std::string>>;

class ZmProc {
  public:
    ZmProc(const std::string& program, const std::vector<std::string>& args, const EnvSet& set) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv = *e;
            const std::string key = kv.substr(0, kv.find('='));
            if (key == "HOME" || key == "DISPLAY" || key.rfind("XDG_", 0) == 0 || set.contains(key))
                continue;
            env.push_back(kv);
        }
        for (const auto& [k, v] : set)
            if (v) env.push_back(k + "=" + *v);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~ZmProc() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
    }
    ZmProc(const ZmProc&) = delete;
    ZmProc& operator=(const ZmProc&) = delete;

    pid_t pid() const { return pid_; }
    void Write(const std::string& data) {
        std::size_t done = 0;
        while (in_ >= 0 && done < data.size()) {
            const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void CloseIn() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Reads standard output until text has appeared in it; false when the
    // stream ended first.
    bool ReadOutUntil(const std::string& text) {
        char buf[512];
        while (out_ >= 0 && early_.find(text) == std::string::npos) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            early_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // True once the process has ended, polling for at most limit; Wait then
    // collects what it printed. For processes that print little: the child
    // must not fill a pipe nobody reads meanwhile.
    bool ExitsWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && !waited_) {
            const pid_t got = ::waitpid(pid_, &status_, WNOHANG);
            if (got == pid_) waited_ = true;
            if (got != 0 || std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return waited_;
    }
    // Reads the output streams to their ends, then reaps the process.
    Ran Wait() {
        CloseIn();
        Ran r;
        r.Out = early_ + drain(out_);
        r.Err = drain(err_);
        if (pid_ > 0 && !waited_ && ::waitpid(pid_, &status_, 0) == pid_) waited_ = true;
        if (waited_) {
            if (WIFEXITED(status_)) r.Code = WEXITSTATUS(status_);
            if (WIFSIGNALED(status_)) r.Signal = WTERMSIG(status_);
        }
        return r;
    }

  private:
    // Both streams are small, so one is read to its end before the other
    // without the child blocking on a full pipe.
    static std::string drain(int fd) {
        std::string s;
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            s.append(buf, static_cast<std::size_t>(n));
        }
        return s;
    }

    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string early_;
};

// Runs program with args, feeds it input and closes its standard input.
inline Ran RunZm(const std::string& program, const std::vector<std::string>& args,
                 const EnvSet& set, const std::string& input = {}) {
    ZmProc p(program, args, set);
    p.Write(input);
    return p.Wait();
}

// For a failure: ends p when it still runs and tells how it ended and what
// it wrote.
inline std::string Fate(ZmProc& p) {
    const bool ended = p.ExitsWithin(std::chrono::milliseconds(0));
    if (!ended) ::kill(p.pid(), SIGKILL);
    const Ran r = p.Wait();
    return std::string("; the program ") +
           (ended ? "had ended with code " + std::to_string(r.Code) + ", signal " +
                        std::to_string(r.Signal)
                  : "still ran") +
           "; it wrote:\n" + r.Out;
}

// Polls cond until it holds (true) or limit has passed (false).
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

inline std::string FirstLine(const std::string& s) {
    return s.substr(0, s.find('\n'));
}

}  // namespace apptest
