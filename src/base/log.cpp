#include "base/log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>

namespace base {
namespace {

std::mutex& Mu() {
    static std::mutex mu;
    return mu;
}

LogSink& Sink() {
    static LogSink sink = FdSink(STDERR_FILENO);
    return sink;
}

std::string Stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return buf;
}

}  // namespace

LogSink FdSink(int fd) {
    return [fd](std::string_view line) {
        while (!line.empty()) {
            const ssize_t n = ::write(fd, line.data(), line.size());
            if (n <= 0) return;
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    };
}

LogSink SetLogSink(LogSink sink) {
    std::lock_guard lock(Mu());
    LogSink old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}

void LogLine(std::string_view text) {
    std::string line = Stamp();
    line.append(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(Mu());
    if (Sink()) Sink()(line);
}

}  // namespace base
