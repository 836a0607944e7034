#include "node/clip/tempdirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fd.h"

namespace node {
namespace {

// The timer thread behind RunLater. One per process; its destructor (at
// orderly exit) joins the thread and then runs what is still pending.
class Later {
  public:
    static Later& Shared() {
        static Later later;
        return later;
    }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;
    ~Later() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        RunPending();
    }

    void After(std::chrono::nanoseconds d, std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            if (stop_) {
                // Exiting already: nothing will run it later.
                pending_.emplace(Clock::now(), std::move(fn));
            } else {
                pending_.emplace(Clock::now() + d, std::move(fn));
                if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
            }
        }
        cv_.notify_all();
    }

    void RunPending() {
        std::multimap<Clock::time_point, std::function<void()>> all;
        {
            std::lock_guard lock(mu_);
            all.swap(pending_);
        }
        for (auto& [when, fn] : all)
            fn();
    }

  private:
    using Clock = std::chrono::steady_clock;
    Later() = default;

    void loop() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto first = pending_.begin();
            if (first->first > Clock::now()) {
                cv_.wait_until(lock, first->first);
                continue;
            }
            std::function<void()> fn = std::move(first->second);
            pending_.erase(first);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, std::function<void()>> pending_;
    bool stop_ = false;
    std::thread thread_;
};

// Empties the folder open as fd, never following links; the first failure
// is kept but the rest still goes.
base::Status emptyDir(int fd) {
    base::Status result;
    const int own = ::dup(fd);
    if (own < 0) return base::Fail(base::SysError(errno, "dup"));
    DIR* d = ::fdopendir(own);
    if (d == nullptr) {
        ::close(own);
        return base::Fail(base::SysError(errno, "fdopendir"));
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            base::Fd sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid()) {
                auto st2 = emptyDir(sub.get());
                if (!st2 && result) result = st2;
            }
            if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && result) {
                result = base::Fail(base::SysError(errno, n));
            }
        } else if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT && result) {
            result = base::Fail(base::SysError(errno, n));
        }
    }
    return result;
}

}  // namespace

std::string SystemTempDir() {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && t[0] == '/') return t;
    return "/tmp";
}

base::Result<std::string> MakeClipDir(std::string_view prefix) {
    std::string templ = SystemTempDir();
    if (templ.back() != '/') templ += '/';
    templ += prefix;
    templ += "XXXXXX";
    // mkdtemp makes the folder 0700: only this user may look inside.
    if (::mkdtemp(templ.data()) == nullptr) {
        return base::Fail(base::SysError(errno, "mkdtemp " + templ));
    }
    return templ;
}

base::Status RemoveTree(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return base::Fail(base::SysError(errno, dir));
    auto st = emptyDir(fd.get());
    fd.reset();
    if (::rmdir(dir.c_str()) != 0) {
        if (st) return base::Fail(base::SysError(errno, dir));
    }
    return st;
}

void RunLater(std::chrono::nanoseconds after, std::function<void()> fn) {
    Later::Shared().After(after, std::move(fn));
}

void RunPendingNow() {
    Later::Shared().RunPending();
}

}  // namespace node
