// Collects the process log's lines, without their time stamps, for as long as
// it lives.
#pragma once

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
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { base::SetLogSink(std::move(old_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return lines_; }

  private:
    base::LogSink old_;
    std::vector<std::string> lines_;
};

}  // namespace nodetest
