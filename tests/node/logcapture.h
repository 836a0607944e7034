// Collects the process log's lines, without their time stamps, for as long as
// it lives.
#pragma once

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

    bool Has(std::string_view line) const {
        std::lock_guard lock(mu_);
        for (const std::string& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }

  private:
    base::LogSink old_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace nodetest
