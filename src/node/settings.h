// The per-user settings record, its file and the host password.
//
// The file may hold the password hash and this computer's private key, so a
// file that exists but cannot be read or parsed is never overwritten: the
// process goes on with values in memory until the file is repaired.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"

namespace node {

struct Settings {
    std::string Name;                 // "name", always written
    std::string PasswordSalt;         // "password_salt": base64 of 16 random bytes
    std::string PasswordHash;         // "password_hash": base64 of the derived password key
    std::string PrivateKey;           // "private_key": the identity key's stored form
    std::string Relay;                // "relay": empty means the default relay
    std::int64_t ClipImageMaxMB = 0;  // "clip_image_max_mb": 0 = 24 MiB, < 0 = off
    std::string Lang;                 // "lang": empty follows the system

    bool operator==(const Settings&) const = default;
};

// The file's identity at one look: device, inode, size, modification time.
struct FileInfo {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t mtimeNs;
};

bool sameSettingsFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b);

// The JSON text of a record: two-space indentation, no trailing newline.
std::string EncodeSettings(const Settings& s);
// Parses a file's contents (byte-order mark and blank text allowed).
base::Result<Settings> DecodeSettings(std::string_view text);

// Safe from any thread: one lock guards the record, so the settings may
// change while services read them.
class SettingsFile {
  public:
    // Binds the file and looks at it afresh.
    void Use(std::string path);
    // A file is bound.
    bool Bound();
    // A copy of the record; re-reads the file only when it changed on disk.
    Settings Get();
    // Stores the record (name trimmed). A broken file is left untouched and
    // the error says so; the values are kept in memory either way.
    base::Status Save(Settings s);
    base::Status ChangePassword(std::string_view password);
    // True when no password is set, or when the password matches.
    bool CheckPassword(std::string_view password);
    // A hash is stored but it or the salt does not decode.
    bool PasswordBroken();

  private:
    void ensure();
    void brokenIs(const base::Error& err, std::string_view what);

    std::mutex mu;
    std::string path;
    bool read = false;
    Settings cur;
    std::optional<FileInfo> seen;
    std::optional<base::Error> broken;
};

// Sets (or, for an empty password, clears) the password fields in memory.
void SetPassword(Settings& s, std::string_view password);

inline constexpr std::size_t kMinPasswordRunes = 12;

// Empty when the new password is acceptable, else the reason.
std::string CheckNewPassword(std::string_view password);

// Standard base64 decoding; empty on any error.
base::Bytes DecodeHash(std::string_view text);

// A hash is stored in s but it or the salt does not decode.
bool PasswordBrokenIn(const Settings& s);

std::string HostName();

}  // namespace node
