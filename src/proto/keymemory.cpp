#include "proto/keymemory.h"

#include <openssl/crypto.h>

#include "proto/password.h"

namespace proto {

base::Bytes KeyMemory::HostKey(const std::string& at) const {
    std::lock_guard lock(hostMu_);
    const auto it = hostKeys_.find(at);
    return it == hostKeys_.end() ? base::Bytes() : it->second;
}

void KeyMemory::PutHostKey(const std::string& at, const base::Bytes& key) {
    std::lock_guard lock(hostMu_);
    if (hostKeys_.size() >= kMaxHostKeys && !hostKeys_.contains(at)) hostKeys_.clear();
    hostKeys_[at] = key;
}

base::Bytes KeyMemory::PasswordKey(std::string_view password, const base::Bytes& salt) {
    if (password.empty()) return {};
    {
        std::lock_guard lock(passwordMu_);
        if (!key_.empty() && salt_ == salt && password_ == password) return key_;
    }
    // Derived outside the lock: two dials racing for a new pair both derive, which
    // is only the cost there was before.
    base::Bytes key = proto::PasswordKey(password, salt);
    if (key.empty()) return key;
    std::lock_guard lock(passwordMu_);
    OPENSSL_cleanse(password_.data(), password_.size());
    OPENSSL_cleanse(key_.data(), key_.size());
    password_.assign(password);
    salt_ = salt;
    key_ = key;
    return key;
}

}  // namespace proto
