/*
 * Checks the text form of durations, and Base64 in both directions and against malformed input.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.h"
#include "base/duration.h"

namespace {

using namespace std::chrono_literals;

TEST(Duration, GoForm) {
    // Smaller units stay even when zero, so 60s gives 1m0s; below a second the unit shrinks
    // instead, and 1500ns gives 1.5µs.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0s, "0s"},        {45s, "45s"},   {125s, "2m5s"},    {1500ms, "1.5s"},
        {23ms, "23ms"},    {1h, "1h0m0s"}, {3661s, "1h1m1s"}, {1ns, "1ns"},
        {1500ns, "1.5µs"}, {-2s, "-2s"},   {60s, "1m0s"},     {100ms + 250us, "100.25ms"},
    };
    for (const auto& [d, want] : cases)
        EXPECT_EQ(base::DurationText(d), want);
}

TEST(Base64, RoundTripAndStrictness) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto enc = base::Base64Encode(s);
        auto dec = base::Base64Decode(enc);
        ASSERT_TRUE(dec) << s;
        EXPECT_EQ(base::AsText(*dec), s);
    }
    EXPECT_EQ(base::Base64Encode(std::string("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base::Base64Encode(std::string("fo")), "Zm8=");
    // Padding may be neither left out, as in Zm8, nor followed by more data, as in Zm8=Zm8=.
    for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm9v!mFy", "=Zm8", "Zm8=Zm8="}) {
        EXPECT_FALSE(base::Base64Decode(bad)) << bad;
    }
    // Line breaks are the exception to the strictness.
    EXPECT_TRUE(base::Base64Decode("Zm9v\r\nYmFy"));
}

}  // namespace
