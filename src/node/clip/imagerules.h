// What a clipboard image must meet to travel, on both sides: the limits,
// the fingerprint that tells images apart, and the note of the image last
// placed here for the other side, which keeps the watcher from announcing it
// back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "node/sharedenv.h"

namespace node {

// No clipboard image travels outside 1 byte to 24 MiB, whatever the settings say.
inline constexpr std::int64_t kClipImageMax = 25165824;

// The fingerprint of the bytes last put on this side's clipboard for the
// other computer (only the latest). Thread-safe.
class PlacedImage {
  public:
    void Note(const std::vector<std::uint8_t>& png);
    // fp is not empty and is the noted fingerprint.
    bool IsOurs(std::string_view fp) const;

  private:
    mutable std::mutex mu_;
    std::string fp_;
};

// The clipboard image limit in bytes from env's settings, read anew at every
// call: 0 when image exchange is off.
std::int64_t ClipImageLimitBytes(SharedEnv& env);

// Logs why an image of size bytes (0 when unknown) is not passed on.
void NoteClipImageSkipped(SharedEnv& env, std::int64_t size, std::string_view reason);

// Hex SHA-256 of the bytes (64 lower-case digits); empty for no bytes.
std::string ClipFingerprint(std::string_view bytes);

}  // namespace node
