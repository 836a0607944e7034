#include <gtest/gtest.h>

#include <cstdlib>

#include "support/libs.h"
#include "vcodec/decoder.h"
#include "vcodec/encoder.h"

namespace {

const auto& loaded = testing_support::LibraryLoaded;

// libavcodec is loaded by the first encoder or decoder that needs it, not at
// the start of a program that links the codecs (in a fresh process of its
// own, so that the other tests' codecs are not counted).
TEST(Libav, LoadedAtFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = loaded("libavcodec");
            auto d = vcodec::NewDecoder(64, 64);
            const bool withIdleDecoder = loaded("libavcodec");
            auto e = vcodec::NewEncoder({.W = 64, .H = 64});
            const bool withEncoder = e.has_value() && loaded("libavcodec");
            std::exit(!atStart && !withIdleDecoder && withEncoder ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
