// Collects the process log's lines, without their time stamps, for as long as
// it lives. Any thread may log meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace nodetest {

class LogCapture {
  public:
    LogCapture() {
        old_ = base::SetLogSink([this](std::string_view line) {
            constexpr std::size_t kStamp = sizeof("2006/01/02 15:04:05 ") - 1;
            line.remove_prefix(std::min(kStamp, line.size()));
            if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
            cv_.notify_all();
        });
    }
    ~LogCapture() { base::SetLogSink(std::move(old_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy, so that threads still logging cannot change it under the caller.
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

    // Whether some line is exactly line.
    bool Has(std::string_view line) const {
        std::lock_guard lock(mu_);
        for (const std::string& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }

    // The lines that contain text.
    std::vector<std::string> With(std::string_view text) const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    // Whether some line contains text.
    bool Contains(std::string_view text) const { return !With(text).empty(); }

    // Waits until n lines contain text.
    bool Wait(std::string_view text, std::size_t n = 1,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& l : lines_)
                seen += l.find(text) != std::string::npos;
            return seen >= n;
        });
    }

  private:
    base::LogSink old_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

}  // namespace nodetest
