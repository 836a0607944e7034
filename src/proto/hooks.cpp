/*
 * Holds the process-wide hooks for the host's key and password, with defaults that act like a
 * computer that has neither.
 */
#include "proto/hooks.h"

#include "proto/identity.h"

namespace proto {
namespace {

std::string NoKey() {
    return {};
}
// Reports success although nothing is stored.
base::Status KeepNothing(std::string_view) {
    return {};
}
base::Bytes NoBytes() {
    return {};
}
bool NotBroken() {
    return false;
}

}  // namespace

std::function<std::string()> LoadKey = NoKey;
std::function<base::Status(std::string_view key)> SaveKey = KeepNothing;
std::function<base::Bytes()> PasswordSalt = NoBytes;
std::function<base::Bytes()> StoredPasswordKey = NoBytes;
std::function<bool()> PasswordBroken = NotBroken;
std::shared_ptr<const Identity> HostIdentity;

// Restores the function hooks only; HostIdentity keeps its current value.
void ResetHooks() {
    LoadKey = NoKey;
    SaveKey = KeepNothing;
    PasswordSalt = NoBytes;
    StoredPasswordKey = NoBytes;
    PasswordBroken = NotBroken;
}

}  // namespace proto
