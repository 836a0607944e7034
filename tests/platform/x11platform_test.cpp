/*
 * Checks that asking X11Platform to blank the screen fails with an explanatory error message.
 */
#include "platform/x11platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(X11Platform, BlankingIsRefused) {
    platform::X11Platform p;
    auto r = p.Blank(true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("затемнения нет"), std::string::npos);
}

}  // namespace
