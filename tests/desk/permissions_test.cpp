#include "desk/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> kinds(const std::vector<desk::Permission>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.Kind);
    return out;
}

TEST(Permissions, AllRowsInOrderWithBuiltInTexts) {
    const auto all = desk::tcc{}.All();
    EXPECT_EQ(kinds(all), (std::vector<std::string>{"screen", "input", "network"}));
    for (const auto& r : all) {
        EXPECT_FALSE(r.Title.empty()) << r.Kind;
        EXPECT_FALSE(r.Fix.empty()) << r.Kind;
    }
    EXPECT_NE(all[0].Fix.find("DAMAGE"), std::string::npos);
    EXPECT_NE(all[0].Fix.find("XFIXES"), std::string::npos);
    EXPECT_NE(all[1].Fix.find("XTEST"), std::string::npos);
    EXPECT_NE(all[2].Fix.find("UDP 8888"), std::string::npos);
}

TEST(Permissions, RequestHasNothingToOpen) {
    const desk::tcc t;
    for (const auto& row : t.All())
        EXPECT_TRUE(t.Request(row)) << row.Kind;
    auto other = t.Request({"camera", "Камера", ""});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(), "неизвестное разрешение \"camera\"");
}

}  // namespace
