// The handshake that opens every service connection: three JSON lines that
// prove to the viewer it reached the host whose permanent key it expects,
// prove to both sides that the viewer knows the host password when there is
// one (the password never crosses the wire), and agree fresh keys for the
// record stream from two ephemeral P-256 key pairs.
//
// Both functions block on the caller's thread and bound the whole exchange by
// one deadline on the connection, cleared again when they return. Failures are
// refusals with the codes of refusal.h, or plain errors for local faults.
// Neither closes the connection: the caller does, on failure and after use.
// The returned stream reads and writes through conn, which must outlive it.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/net.h"
#include "proto/identity.h"
#include "proto/keymemory.h"
#include "proto/secureconn.h"

namespace proto {

inline constexpr std::chrono::seconds kHandshakeTimeout{20};

// What the host side of the handshake knows about this computer. The host
// reads it afresh for each connection, so that a password changed meanwhile
// applies from the next connection on, and one handshake never mixes the old
// password with the new.
struct Credentials {
    // The permanent key the host proves; required.
    std::shared_ptr<const Identity> HostIdentity;
    // The password salt; empty when none (the wire then carries 16 zero bytes).
    base::Bytes PasswordSalt;
    // The stored 32-byte password key; empty means "no password".
    base::Bytes StoredPasswordKey;
    // A password is stored but unusable: the host must admit nobody.
    bool PasswordBroken = false;
};

// Host side. relayed: conn is a relay tunnel, which is admitted only with a
// password.
base::Result<std::unique_ptr<SecureConn>> ServerHandshake(
    base::Conn& conn, bool relayed, const Credentials& creds,
    std::chrono::nanoseconds timeout = kHandshakeTimeout);

// Viewer side. expectedID: the host's device ID, empty to accept any host.
// password may be empty. viaRelay: conn goes through the relay, so the host
// must ask for a password. memory: what the viewer's earlier handshakes
// learnt, read and added to; null: everything is computed afresh.
base::Result<std::unique_ptr<SecureConn>> ClientHandshakeVia(
    base::Conn& conn, std::string_view expectedID, std::string_view password, bool viaRelay,
    std::chrono::nanoseconds timeout = kHandshakeTimeout, KeyMemory* memory = nullptr);

}  // namespace proto
