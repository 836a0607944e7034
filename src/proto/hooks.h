// Process-wide hooks through which the transport reaches stored keys and
// password material, and the process's identity. Start-up sets them once,
// before any connection exists; afterwards they are only read, so they need
// no lock. Their defaults say that nothing is stored, which lets the
// transport work on its own (a fresh key each run, no password).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"

namespace proto {

struct Identity;

// The stored private key in its stored form; empty when none.
extern std::function<std::string()> LoadKey;
// Stores a new private key in its stored form.
extern std::function<base::Status(std::string_view key)> SaveKey;
// The password salt; empty when none.
extern std::function<base::Bytes()> PasswordSalt;
// The stored 32-byte password key; empty means "no password".
extern std::function<base::Bytes()> StoredPasswordKey;
// A password is stored but unusable: the host must admit nobody.
extern std::function<bool()> PasswordBroken;

// The process's identity, set once at start-up; null until then.
extern std::shared_ptr<const Identity> HostIdentity;

// Puts every hook back to its default (for tests).
void ResetHooks();

}  // namespace proto
