// What host-mode tests read from the program's log: the port each service
// listens on, and a line from a connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/linereader.h"
#include "base/log.h"
#include "base/net.h"

namespace apptest {

// Waits for "<name> слушает TCP-порт N" ("Файлы слушают …") in the log and
// gives N (0 when the line did not come within 20 s).
class PortLog {
  public:
    PortLog() : old_(base::SetLogSink([this](std::string_view l) { add(l); })) {}
    ~PortLog() { base::SetLogSink(std::move(old_)); }
    PortLog(const PortLog&) = delete;
    PortLog& operator=(const PortLog&) = delete;

    int Wait(const std::string& name) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ports_.contains(name); });
        return ports_.contains(name) ? ports_[name] : 0;
    }

  private:
    void add(std::string_view line) {
        std::string_view mark = " слушает TCP-порт ";
        auto at = line.find(mark);
        if (at == std::string_view::npos) {
            mark = " слушают TCP-порт ";
            at = line.find(mark);
        }
        if (at == std::string_view::npos) return;
        const auto nameStart = line.rfind(' ', at - 1);
        const std::string name(line.substr(nameStart + 1, at - nameStart - 1));
        std::lock_guard lock(mu_);
        ports_[name] = std::atoi(std::string(line.substr(at + mark.size())).c_str());
        cv_.notify_all();
    }
    base::LogSink old_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, int> ports_;
};

// One line from c without its line feed, or "" when none came whole within
// 10 s. Reads byte by byte, so that what follows the line stays unread for
// the next call.
inline std::string ReadLine(base::Conn& c) {
    c.SetReadDeadline(base::After(std::chrono::seconds(10)));
    std::string line;
    std::uint8_t b = 0;
    while (line.size() < 64 * 1024) {
        auto n = c.Read({&b, 1});
        if (!n || *n == 0) return "";
        if (b == '\n') return line;
        line.push_back(static_cast<char>(b));
    }
    return "";
}

}  // namespace apptest
