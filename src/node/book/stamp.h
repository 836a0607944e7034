// A wall-clock time as the address book stores it: an instant plus the UTC
// offset it was written with, so that a record read and written again keeps
// its text. The zero value is the zero time, January 1 of year 1, 00:00 UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace node {

struct Stamp {
    // Seconds since January 1 of year 1, 00:00 UTC.
    std::int64_t sec = 0;
    std::int32_t nsec = 0;
    std::int32_t offset = 0;  // seconds east of UTC

    bool IsZero() const { return sec == 0 && nsec == 0; }
    // The same instant, whatever the offsets.
    bool Same(const Stamp& o) const { return sec == o.sec && nsec == o.nsec; }
    bool Before(const Stamp& o) const { return sec != o.sec ? sec < o.sec : nsec < o.nsec; }
    bool operator==(const Stamp&) const = default;

    // The current time with the local offset.
    static Stamp Now();
    // RFC 3339 with up to nine fraction digits (trailing zeros dropped) and
    // "Z" for offset 0.
    std::string RFC3339() const;
    static base::Result<Stamp> ParseRFC3339(std::string_view text);
};

}  // namespace node
