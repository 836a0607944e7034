// A connection over a fixed byte string for the fuzz targets: reads hand out
// at most `step` bytes at a time and then end of stream; writes are counted
// and dropped.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "base/net.h"

namespace fuzz {

class MemConn final : public base::Conn {
  public:
    MemConn(std::span<const std::uint8_t> data, std::size_t step)
        : data_(data), step_(std::max<std::size_t>(step, 1)) {}

    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
        if (buf.empty()) return 0;
        if (pos_ == data_.size()) return base::Fail(base::Error("EOF").WithTag(base::kEOF));
        const std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    base::Status Write(std::span<const std::uint8_t> buf) override {
        written += buf.size();
        return {};
    }
    void Close() override {}
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return "fuzz"; }
    std::string LocalAddr() const override { return "fuzz"; }

    std::size_t written = 0;

  private:
    std::span<const std::uint8_t> data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
