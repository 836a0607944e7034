/*
 * Pins down how JSON text is read and written: which key wins when names repeat or differ only in
 * case, what a field of the wrong type does to its target, and which texts are refused. Text goes
 * through ParseJson or ParseObject, and JsonFields then copies single fields into variables that
 * already hold a value. That starting value matters, because a missing or null field must leave it
 * as it was. Objects keep the order of their keys, so the tests can compare dumps as plain
 * strings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

// An object of n distinct keys, each with the value 0.
std::string ManyKeys(std::size_t n) {
    // For n = 2 this gives {"k0":0,"k1":0}.
    std::string s = "{";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        s += "\"k" + std::to_string(i) + "\":0";
    }
    return s + "}";
}

TEST(Json, StrictFieldsAndFolding) {
    auto j = base::ParseJson(R"({"Name":"a","name":"b","n":5,"f":1.5,"s":"7","z":null})");
    ASSERT_TRUE(j);
    base::JsonFields f(*j);
    std::string name;
    ASSERT_TRUE(f.Str("name", name));
    EXPECT_EQ(name, "b");  // exact match wins over a folded one
    std::int64_t n = 0;
    // There is no key "N", so the lookup falls back to the folded match "n".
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

TEST(Json, FoldedKeysLastOneWins) {
    // An exact key beats a folded one wherever it stands, and among equals the last in the text
    // wins. In the third row "x" comes first and still wins over two later folded keys. The last
    // row shows that keys of a nested object do not count.
    const struct {
        const char* text;
        const char* key;
        const char* want;
    } cases[] = {
        {R"({"NAME":"a","Name":"b"})", "name", "b"},
        {R"({"Name":"b","NAME":"a"})", "name", "a"},
        {R"({"name":"x","NAME":"a","Name":"b"})", "name", "x"},
        {R"({"name":"x","NAME":"a","name":"y"})", "name", "y"},
        {R"({"NAME":"a","Name":"b","NAME":"c"})", "NAME", "c"},
        {R"({"a":{"Name":"in"},"name":"out"})", "NAME", "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto j = base::ParseJson(c.text);
        ASSERT_TRUE(j);
        std::string got;
        ASSERT_TRUE(base::JsonFields(*j).Str(c.key, got));
        EXPECT_EQ(got, c.want);
    }
}

TEST(Json, RepeatedKeyKeepsItsPlaceAndLastValue) {
    auto j = base::ParseJson(R"({"a":1,"b":{"x":1,"y":2,"x":[3]},"c":3,"a":{"z":4},"b":5})");
    ASSERT_TRUE(j);
    // "a" stays in first place but holds its second value, and 5 replaces the whole object under
    // "b".
    EXPECT_EQ(j->dump(), R"({"a":{"z":4},"b":5,"c":3})");
    j = base::ParseJson(R"([{"x":1,"y":2,"x":3},{"y":1,"y":2}])");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump(), R"([{"x":3,"y":2},{"y":2}])");
}

TEST(Json, ParseErrorsAreValues) {
    EXPECT_FALSE(base::ParseJson("{"));
    EXPECT_FALSE(base::ParseJson("{\"a\":\"\xff\"}"));
    EXPECT_FALSE(base::ParseJson(""));
    EXPECT_FALSE(base::ParseJson("{} {}"));
    // 1e999 does not fit a double, and that is an error, not an infinity.
    EXPECT_FALSE(base::ParseJson("[1e999]"));
    EXPECT_FALSE(base::ParseJson("{\"a\":1,}"));
    auto j = base::ParseJson(R"([null,true,-5,18446744073709551615,1.5,"s",[],{}])");
    ASSERT_TRUE(j);
    // 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit integer. It must stay an
    // unsigned integer, since a double would lose its last digits.
    EXPECT_EQ(j->dump(), R"([null,true,-5,18446744073709551615,1.5,"s",[],{}])");
    EXPECT_TRUE((*j)[3].is_number_unsigned());
    EXPECT_TRUE((*j)[2].is_number_integer());
}

TEST(Json, ObjectsOnly) {
    // The first four are valid JSON with something other than an object at the top. The third is a
    // string that merely looks like an object inside.
    for (const char* text : {"[1,2]", "null", "\"{}\"", "5", "", "{"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base::ParseObject(text));
    }
    auto j = base::ParseObject(R"( {"t":"x"} )");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump(), R"({"t":"x"})");
}

// Each object may hold kMaxJsonKeys keys, however many objects the text has.
TEST(Json, KeyCapPerObject) {
    EXPECT_TRUE(base::ParseJson(ManyKeys(base::kMaxJsonKeys)));
    auto over = base::ParseJson(ManyKeys(base::kMaxJsonKeys + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().Message(), "json: an object has more than 256 keys");
    // A repeated key counts each time it is given.
    std::string repeated = "{";
    // The bound is inclusive, which gives one copy more than the cap. Each copy ends in a comma,
    // and the last comma then becomes the closing brace.
    for (std::size_t i = 0; i <= base::kMaxJsonKeys; ++i)
        repeated += "\"t\":1,";
    repeated.back() = '}';
    EXPECT_FALSE(base::ParseJson(repeated));
    EXPECT_FALSE(base::ParseJson("[1,{\"a\":" + ManyKeys(base::kMaxJsonKeys + 1) + "}]"));

    std::string list = "[";
    // Eight objects of 200 keys make 1600 in all, far over 256, yet no single object passes the
    // cap.
    for (int i = 0; i < 8; ++i)
        list += ManyKeys(200) + ",";
    list.back() = ']';
    auto j = base::ParseJson(list);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->size(), 8u);
    EXPECT_EQ((*j)[7].size(), 200u);
}

// A 4 MiB line of some 350,000 distinct keys is refused.
TEST(Json, ManyKeyLineIsRefused) {
    const std::string line = ManyKeys(360000);
    // Makes sure the line really is over 4 MiB, so that the test keeps its point if ManyKeys
    // changes.
    ASSERT_GT(line.size(), 4u << 20);
    auto j = base::ParseObject(line);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().Message(), "json: an object has more than 256 keys");
}

TEST(Json, TextLists) {
    // A null element reads as an empty string, while a null list leaves the target alone. A list
    // with wrong elements fails but still replaces the target, with "" in each wrong place:
    // ["a",5,"c",true] gives "a", "", "c", "".
    const struct {
        const char* text;
        bool ok;
        std::vector<std::string> want;
    } cases[] = {
        {R"({"l":["a","b"]})", true, {"a", "b"}},
        {R"({"L":[]})", true, {}},
        {R"({"l":[null,"x"]})", true, {"", "x"}},
        {R"({"l":null})", true, {"keep"}},
        {R"({})", true, {"keep"}},
        {R"({"l":"a"})", false, {"keep"}},
        {R"({"l":{"a":"b"}})", false, {"keep"}},
        {R"({"l":["a",5,"c",true]})", false, {"a", "", "c", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto j = base::ParseObject(c.text);
        ASSERT_TRUE(j);
        std::vector<std::string> got{"keep"};
        EXPECT_EQ(static_cast<bool>(base::JsonFields(*j).Texts("l", got)), c.ok);
        EXPECT_EQ(got, c.want);
    }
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
