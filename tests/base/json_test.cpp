#include <gtest/gtest.h>

#include "base/json.h"

namespace {

TEST(Json, StrictFieldsAndFolding) {
    auto j = base::ParseJson(R"({"Name":"a","name":"b","n":5,"f":1.5,"s":"7","z":null})");
    ASSERT_TRUE(j);
    base::JsonFields f(*j);
    std::string name;
    ASSERT_TRUE(f.Str("name", name));
    EXPECT_EQ(name, "b");  // exact match wins over a folded one
    std::int64_t n = 0;
    ASSERT_TRUE(f.Int("N", n));
    EXPECT_EQ(n, 5);
    std::int64_t keep = 9;
    EXPECT_FALSE(f.Int("f", keep));  // a fraction is not an integer
    EXPECT_FALSE(f.Int("s", keep));  // nor is a string
    ASSERT_TRUE(f.Int("z", keep));   // null leaves the field alone
    EXPECT_EQ(keep, 9);
    ASSERT_TRUE(f.Int("missing", keep));
    EXPECT_EQ(keep, 9);
}

TEST(Json, ParseErrorsAreValues) {
    EXPECT_FALSE(base::ParseJson("{"));
    EXPECT_FALSE(base::ParseJson("{\"a\":\"\xff\"}"));
    EXPECT_FALSE(base::ParseJson(""));
}

TEST(Json, DumpEscapesAndKeepsOrder) {
    base::Json j;
    j["z"] = "<a&b>";
    j["a"] = "\xff";
    j["m"] = "x\u2028y";
    EXPECT_EQ(base::DumpJson(j), R"({"z":"\u003ca\u0026b\u003e","a":"�","m":"x\u2028y"})");
    EXPECT_EQ(base::DumpJson(base::Json{{"name", ""}}, 2), "{\n  \"name\": \"\"\n}");
}

}  // namespace
