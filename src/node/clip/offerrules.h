// The rules a file offer between the two clipboards must meet on both sides:
// its id, how many files, their names and their sizes. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/cmd/proto.h"

namespace node {

// An offer holds 1 to this many files.
inline constexpr std::size_t kClipOfferMaxFiles = 4096;
// The sizes of an offer add up to at most this many bytes (1 GiB).
inline constexpr std::int64_t kClipOfferMaxBytes = 1073741824;
// An offered name holds at most this many bytes.
inline constexpr std::size_t kClipNameMax = 255;
// The host takes offer ids of 1 to this many bytes.
inline constexpr std::size_t kClipOfferIDMax = 64;

// A new offer id: 16 lower-case hex digits of 8 random bytes (the clock's
// nanoseconds in hex when the random source fails).
std::string NewClipOfferID();

// Whether name may be offered: one plain path element (SafeClipName), at most
// kClipNameMax bytes, valid UTF-8 (JSON would carry U+FFFD in place of a bad
// byte and the file would arrive renamed), no control character or any of
// < > : / \ | ? * ", not ending in "." or " ", and no Windows device stem.
std::optional<base::Error> SafeUploadName(std::string_view name);

// Whether an offer is acceptable: 1 to kClipOfferMaxFiles files, each name
// SafeUploadName, no negative size, the sizes adding up to at most
// kClipOfferMaxBytes. Each size is compared with what is left of the limit,
// so no sum can wrap.
std::optional<base::Error> ValidateClipOffer(const std::vector<PromisedFile>& files);

}  // namespace node
