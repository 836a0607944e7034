/*
 * Keeps two caches, each under its own mutex, so that looking up a host key does not wait for
 * password work. PasswordKey searches its list, derives on a miss with the lock released, then
 * locks again to store the result. Entries are wiped when pushed out and on destruction.
 */
#include "proto/keymemory.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "proto/password.h"

namespace proto {

base::Bytes KeyMemory::HostKey(const std::string& at) const {
    std::lock_guard lock(hostMu_);
    const auto it = hostKeys_.find(at);
    return it == hostKeys_.end() ? base::Bytes() : it->second;
}

void KeyMemory::PutHostKey(const std::string& at, const base::Bytes& key) {
    std::lock_guard lock(hostMu_);
    // A new address on a full map empties it: the 65th leaves one entry. Replacing a known address
    // drops nothing.
    if (hostKeys_.size() >= kMaxHostKeys && !hostKeys_.contains(at)) hostKeys_.clear();
    hostKeys_[at] = key;
}

base::Bytes KeyMemory::PasswordKey(std::string_view password, const base::Bytes& salt) {
    if (password.empty()) return {};
    const auto find = [&] {
        return std::find_if(passwordKeys_.begin(), passwordKeys_.end(), [&](const Remembered& r) {
            return r.salt == salt && r.password == password;
        });
    };
    {
        std::lock_guard lock(passwordMu_);
        if (const auto it = find(); it != passwordKeys_.end()) {
            // Moves the hit to the front and keeps the others' order: asking for C in A B C gives
            // C A B.
            if (it != passwordKeys_.begin()) std::rotate(passwordKeys_.begin(), it, it + 1);
            return passwordKeys_.front().key;
        }
    }
    // Derived outside the lock: two dials racing for a new pair both derive, which
    // is only the cost there was before.
    base::Bytes key = proto::PasswordKey(password, salt);
    std::lock_guard lock(passwordMu_);
    ++derived_;
    // Searched again because another thread may have stored the pair meanwhile. An empty key is
    // not remembered, so the next call tries again.
    if (key.empty() || find() != passwordKeys_.end()) return key;
    if (passwordKeys_.size() >= kMaxPasswordKeys) {
        forget(passwordKeys_.back());
        passwordKeys_.pop_back();
    }
    passwordKeys_.push_front({std::string(password), salt, key});
    return key;
}

std::uint64_t KeyMemory::PasswordKeysDerivedForTests() const {
    std::lock_guard lock(passwordMu_);
    return derived_;
}

void KeyMemory::forget(Remembered& r) {
    // Unlike a plain memset before freeing, OPENSSL_cleanse is not optimised away.
    OPENSSL_cleanse(r.password.data(), r.password.size());
    OPENSSL_cleanse(r.key.data(), r.key.size());
}

KeyMemory::~KeyMemory() {
    for (Remembered& r : passwordKeys_)
        forget(r);
}

}  // namespace proto
