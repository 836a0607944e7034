// A connection whose writes wait at a gate the test opens, so that a test
// decides exactly when the packet sender's writes finish, and which can be
// told to fail its writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "base/net.h"

namespace nodetest {

class GateConn final : public base::Conn {
  public:
    // Writes pass at once until Hold is called.
    void Hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    // Lets n held writes through (the gate stays held afterwards).
    void Let(int n) {
        std::lock_guard lock(mu_);
        passes_ += n;
        cv_.notify_all();
    }
    // Every write from now on (and every waiting one) fails with err.
    void FailWrites(base::Error err) {
        std::lock_guard lock(mu_);
        fail_ = std::move(err);
        failing_ = true;
        cv_.notify_all();
    }
    // Waits until a write has started waiting at the gate.
    bool WaitBlocked(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [this] { return blocked_ > 0; });
    }
    std::vector<base::Bytes> Written() {
        std::lock_guard lock(mu_);
        return written_;
    }

    base::Result<std::size_t> Read(std::span<std::uint8_t>) override {
        return base::Fail(base::Error("конец").WithTag(base::kEOF));
    }
    base::Status Write(std::span<const std::uint8_t> buf) override {
        std::unique_lock lock(mu_);
        ++blocked_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !held_ || passes_ > 0 || failing_; });
        --blocked_;
        if (failing_) return base::Fail(fail_);
        if (held_) --passes_;
        written_.emplace_back(buf.begin(), buf.end());
        return {};
    }
    void Close() override {}
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return "127.0.0.1:1"; }
    std::string LocalAddr() const override { return "127.0.0.1:2"; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    int passes_ = 0;
    int blocked_ = 0;
    bool failing_ = false;
    base::Error fail_;
    std::vector<base::Bytes> written_;
};

}  // namespace nodetest
