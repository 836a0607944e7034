/*
 * Checks the permission rows desk::tcc gives: their order and texts, which of them count as
 * missing for a given display access, and how Request answers. All serves as the reference: the
 * rows of Missing are compared with its rows, and each of its rows is passed to Request.
 */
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
    // The indexes rely on the order checked above: 0 is screen, 1 input, 2 network.
    EXPECT_NE(all[0].Fix.find("DAMAGE"), std::string::npos);
    EXPECT_NE(all[0].Fix.find("XFIXES"), std::string::npos);
    EXPECT_NE(all[1].Fix.find("XTEST"), std::string::npos);
    EXPECT_NE(all[2].Fix.find("UDP 8888"), std::string::npos);
}

TEST(Permissions, MissingFollowsWhatTheDisplayGrants) {
    // Both grants default to false, so {} misses screen and input, yet Late alone, with the same
    // false grants, misses nothing. Network is expected in no case, though All lists it.
    struct Case {
        const char* name;
        desk::DisplayAccess access;
        std::vector<std::string> missing;
    } cases[] = {
        {"everything", {.Capture = true, .Input = true}, {}},
        {"no capture", {.Capture = false, .Input = true}, {"screen"}},
        {"no input", {.Capture = true, .Input = false}, {"input"}},
        {"nothing", {}, {"screen", "input"}},
        {"late", {.Late = true}, {}},
    };
    const desk::tcc t;
    const auto all = t.All();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = t.Missing(c.access);
        EXPECT_EQ(kinds(rows), c.missing);
        // The rows carry the same texts All gives.
        for (const auto& row : rows)
            EXPECT_EQ(row, row.Kind == "screen" ? all[0] : all[1]);
    }
}

TEST(Permissions, RequestHasNothingToOpen) {
    const desk::tcc t;
    for (const auto& row : t.All())
        EXPECT_TRUE(t.Request(row)) << row.Kind;
    // An unknown Kind is refused, and the message quotes the Kind, not the title.
    auto other = t.Request({"camera", "Камера", ""});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(), "неизвестное разрешение \"camera\"");
}

}  // namespace
