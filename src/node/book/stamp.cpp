/*
 * Converts between a Stamp and its RFC 3339 text, and reads the clock into one. Writing adds the
 * offset to the instant, splits the sum into days and seconds of the day, and turns the days into
 * a date; reading checks the text field by field and then goes the other way. The date arithmetic
 * counts days from 1970 while a Stamp counts seconds from year 1, so kUnixDays is applied at each
 * crossing between the two.
 */
#include "node/book/stamp.h"

#include <time.h>

#include <cstdio>

namespace node {

namespace {

// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixDays = 719162;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's method).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, which puts the leap day at its end. 1970-01-01 becomes
    // day 306 of year 1969, day 135080 of era 4, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is first moved down by 399: year -1 gets
    // era -1 and yoe 399, never a negative yoe.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};

// The inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
// January 1; the last line moves January and February on to the next year, 1970.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// Rounds down where plain division rounds towards zero; b must not be 0. For -1 and 86400 it gives
// -1, which leaves RFC3339 86399 seconds, 23:59:59 of the day before.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Takes exactly n digits, with no sign or space. After a failure out may hold part of the number,
// so it counts only when the result is true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

Stamp Stamp::Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    return {static_cast<std::int64_t>(ts.tv_sec) + kUnixDays * 86400,
            static_cast<std::int32_t>(ts.tv_nsec), static_cast<std::int32_t>(local.tm_gmtoff)};
}

std::string Stamp::RFC3339() const {
    const std::int64_t local = sec - kUnixDays * 86400 + offset;
    const std::int64_t days = floorDiv(local, 86400);
    const std::int64_t rest = local - days * 86400;
    const Civil c = civilFromDays(days);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                  static_cast<long long>(c.y), c.m, c.d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    std::string out = buf;
    if (nsec != 0) {
        std::snprintf(buf, sizeof buf, ".%09d", nsec);
        std::string frac = buf;
        // Ends before the point, since a nonzero nsec has a nonzero digit: 500000000 becomes ".5".
        while (frac.back() == '0')
            frac.pop_back();
        out += frac;
    }
    if (offset == 0) return out + "Z";
    const int off = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
    return out + buf;
}

base::Result<Stamp> Stamp::ParseRFC3339(std::string_view s) {
    const auto bad = [&] {
        return base::Fail(base::Error("время " + std::string(s) + " записано не по RFC 3339"));
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // The length test comes before any indexing: 19 characters of date and time plus at least "Z"
    // make 20, so s[19] below exists too.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
        return bad();
    }
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return bad();
    if (d > kMonthDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return bad();
    std::size_t pos = 19;
    std::int32_t nsec = 0;
    if (s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are read but dropped, which also keeps nsec within 32 bits.
            // Shorter fractions are scaled up afterwards: ".5" is 5, then eight times ten,
            // 500000000.
            if (n < 9) nsec = nsec * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return bad();
        for (int i = n; i < 9; ++i)
            nsec *= 10;
    }
    std::int32_t offset = 0;
    if (pos < s.size() && s[pos] == 'Z' && pos + 1 == s.size()) {
        offset = 0;
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return bad();
        }
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    } else {
        return bad();
    }
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The fields are local time, so the offset is taken off to get the instant: 05:30 at "+05:30"
    // has offset 19800 and is 00:00 UTC.
    const std::int64_t local = (days + kUnixDays) * 86400 + h * 3600 + mi * 60 + se;
    return Stamp{local - offset, nsec, offset};
}

}  // namespace node
