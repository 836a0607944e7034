#include "app/output.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    // Standard error again, for what out and err write, after copyToStderr;
    // -1 otherwise.
    int copy = -1;
    int log = -1;  // the log file, once logToFile opened it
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

// Whether the two descriptors are open on the same file: a line written to
// both would show twice.
bool sameFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

void printOut(std::string_view text) {
    auto& s = streams();
    std::lock_guard lock(s.mu);
    writeAll(s.out, text);
    if (s.copy >= 0) writeAll(s.copy, text);
}

void printErr(std::string_view text) {
    auto& s = streams();
    std::lock_guard lock(s.mu);
    writeAll(s.err, text);
    if (s.copy >= 0) writeAll(s.copy, text);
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
        s.log = fd;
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

void copyToStderr() {
    // Elsewhere every line is where whoever started the tool looks already.
    if (!toFile) return;
    auto& s = streams();
    int log = -1;
    {
        std::lock_guard lock(s.mu);
        log = s.log;
        // Closed, or the log file itself: nobody else to tell.
        struct stat st {};
        if (::fstat(STDERR_FILENO, &st) != 0 || sameFile(log, STDERR_FILENO)) return;
        s.copy = STDERR_FILENO;
    }
    base::SetLogSink(
        [file = base::FdSink(log), err = base::FdSink(STDERR_FILENO)](std::string_view line) {
            file(line);
            err(line);
        });
}

}  // namespace app
