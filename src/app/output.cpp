#include "app/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include "base/log.h"
#include "desk/paths.h"

namespace app {
namespace {

struct Streams {
    std::mutex mu;
    int out = STDOUT_FILENO;
    int err = STDERR_FILENO;
};

Streams& streams() {
    static Streams s;
    return s;
}

std::atomic<bool> toFile{false};

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void printOut(std::string_view text) {
    auto& s = streams();
    std::lock_guard lock(s.mu);
    writeAll(s.out, text);
}

void printErr(std::string_view text) {
    auto& s = streams();
    std::lock_guard lock(s.mu);
    writeAll(s.err, text);
}

void logToFile() {
    const std::string path = desk::LogPath();
    // Kept open for the life of the process: the log sink and the writers use
    // it until the very end, after static objects are gone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    {
        auto& s = streams();
        std::lock_guard lock(s.mu);
        s.out = fd;
        s.err = fd;
    }
    base::SetLogSink(base::FdSink(fd));
    toFile = true;

    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    outf("\n=== запуск %s ===\n", std::string(stamp));
}

bool loggingToFile() {
    return toFile;
}

}  // namespace app
