/*
 * Starts the test relay as a child process and talks to it over two pipes: commands go to its
 * standard input, event lines come from its standard output. A reader thread collects the lines in
 * lines_ under mu_, and Wait, Events and Command look for them there by prefix. Stop closes the
 * input, which asks the relay to exit, then reaps the process and joins the reader.
 */
#include "support/relayprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

RelayProcess::RelayProcess(const std::string& exe, Options opt) {
    std::vector<std::string> args{exe, "--listen", opt.listen};
    listen_ = opt.listen;
    if (opt.port != 0) args.insert(args.end(), {"--port", std::to_string(opt.port)});
    if (!opt.state.empty()) args.insert(args.end(), {"--state", opt.state});
    if (opt.challenge) args.push_back("--challenge");
    if (opt.tunnelWaitMs != 0) {
        args.insert(args.end(), {"--tunnel-wait", std::to_string(opt.tunnelWaitMs)});
    }
    int in[2], out[2];
    // The child keeps only the copies made by dup2, which lose the close-on-exec flag. If it
    // inherited the write end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // Stored before rc is looked at, so Stop can close it after a failed spawn too.
    in_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    reader_ = std::thread([this, fd = out[0]] { ReadEvents(fd); });
    if (auto l = Wait("listening ", 1, std::chrono::seconds(20))) {
        // The prefix is 10 characters long, so "listening 40123" leaves "40123".
        port_ = std::stoi(l->substr(10));
    }
}

bool RelayProcess::Command(const std::string& line) {
    // Counted before the write, since the answer may arrive before Wait starts. With 2
    // acknowledgements seen so far, the third is awaited, so commands must be sent one at a time.
    const std::size_t acks = Count("ok ");
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    return Wait("ok ", acks + 1).has_value();
}

std::optional<std::string> RelayProcess::Wait(std::string_view prefix, std::size_t n,
                                              std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    // Every wake-up scans all lines from the start, so a line that came before the call counts
    // too. n starts at 1 for the first match. When the output has ended, the wait stops early with
    // nothing.
    cv_.wait_for(lock, limit, [&] {
        std::size_t seen = 0;
        for (const auto& l : lines_) {
            if (l.starts_with(prefix) && ++seen == n) {
                found = l;
                return true;
            }
        }
        return ended_;
    });
    return found;
}

std::vector<std::string> RelayProcess::Events(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
}

void RelayProcess::Stop() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        int status = 0;
        bool exited = false;
        // The relay gets 100 polls of 50 ms, about 5 seconds, to leave by itself before it is
        // killed.
        for (int i = 0; i < 100 && !exited; ++i) {
            exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!exited) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // Joined last, because the reader ends when the relay's end of the output pipe closes.
    if (reader_.joinable()) reader_.join();
}

void RelayProcess::ReadEvents(int fd) {
    // Holds an unfinished line between reads: "ok dr" waits here until "op\n" completes it. Text
    // without a final line feed is not stored.
    std::string buf;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        std::lock_guard lock(mu_);
        while ((nl = buf.find('\n')) != std::string::npos) {
            lines_.push_back(buf.substr(0, nl));
            buf.erase(0, nl + 1);
        }
        cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
}

}  // namespace testing_support
