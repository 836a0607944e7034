// What a viewer remembers of its handshakes, to spend less on the next one to
// the same host: the lasting key each host showed, and the password keys it
// derived last. Each viewer holds its own; a handshake given none computes
// everything afresh, which costs time and never changes a byte on the wire.
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace proto {

class KeyMemory {
  public:
    KeyMemory() = default;
    ~KeyMemory();
    KeyMemory(const KeyMemory&) = delete;
    KeyMemory& operator=(const KeyMemory&) = delete;

    // The key the host showed last, by the device ID a viewer asked for (the
    // address it dialled when it asked for none); empty when unknown. With it
    // a viewer agrees its part of the secret with the host's lasting key
    // while the host's hello is on its way: a handshake is mostly waiting for
    // that hello, and a run of file copies makes a connection per file to the
    // same host. Only a guess: a host that shows another key costs the usual
    // computation after the hello.
    base::Bytes HostKey(const std::string& at) const;
    void PutHostKey(const std::string& at, const base::Bytes& key);

    // PasswordKey, remembered for the last few (password, salt) pairs asked:
    // each connection to the same host meets the same salt, and 120,000
    // rounds per connection would cost more than a small file's bytes. Two
    // sessions to two hosts at once (a copy to one, sound or clipboard files
    // from the other) each keep theirs.
    base::Bytes PasswordKey(std::string_view password, const base::Bytes& salt);
    // How many password keys were computed so far.
    std::uint64_t PasswordKeysDerivedForTests() const;

    // The pairs kept: each open session needs one; the one asked longest ago
    // goes first.
    static constexpr std::size_t kMaxPasswordKeys = 8;

  private:
    // A viewer talks to a few hosts: a bound is enough, no ageing.
    static constexpr std::size_t kMaxHostKeys = 64;

    struct Remembered {
        std::string password;
        base::Bytes salt;
        base::Bytes key;
    };
    static void forget(Remembered& r);

    mutable std::mutex hostMu_;
    std::map<std::string, base::Bytes> hostKeys_;

    mutable std::mutex passwordMu_;
    std::deque<Remembered> passwordKeys_;  // the last asked first
    std::uint64_t derived_ = 0;
};

}  // namespace proto
