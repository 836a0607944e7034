// A stream over a fixed text, read in pieces of at most chunk bytes, then
// end of stream; writes are dropped.
#pragma once

#include <cstddef>
#include <string>

#include "base/net.h"

namespace testing_support {

class TextConn final : public base::Conn {
  public:
    explicit TextConn(std::string data, std::size_t chunk = 1 << 20)
        : data_(std::move(data)), chunk_(chunk) {}

    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
    base::Status Write(std::span<const std::uint8_t>) override { return {}; }
    void Close() override {}
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return "text"; }
    std::string LocalAddr() const override { return "text"; }

    // The bytes handed out so far.
    std::size_t Served() const { return pos_; }

  private:
    std::string data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

}  // namespace testing_support
