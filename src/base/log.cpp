#include "base/log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace base {
namespace {

// The log serves every thread to the very end of the process, exit handlers
// included: its state is never destroyed. A destructor registered at its first
// use, which may come late and from any thread, would otherwise run before an
// exit handler registered earlier that still writes a line.
struct State {
    std::mutex mu;
    LogSink sink = FdSink(STDERR_FILENO);
};

State& St() {
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* const state = std::construct_at(reinterpret_cast<State*>(storage));
    return *state;
}

std::mutex& Mu() {
    return St().mu;
}

LogSink& Sink() {
    return St().sink;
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
