// The rules of a clipboard file offer: names, counts, sizes and ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "node/clip/offerrules.h"
#include "node/files/xfernames.h"

namespace {

using namespace std::string_literals;

// A passed check comes back as nullopt and turns into "", so an empty want in the tables below
// means the input is accepted.
std::string errText(const std::optional<base::Error>& e) {
    return e ? e->Message() : "";
}

// Only the exact names "." and ".." are refused for their dots, so "..." and ".x" pass. The s
// suffix on "a\0b" keeps all three bytes; a plain literal converted to std::string would end at
// the NUL and test just "a".
TEST(ClipOfferRules, SafeClipName) {
    struct Case {
        std::string name, want;
    } cases[] = {
        {"", "обещание без имени"},
        {".", R"(недоброе имя ".")"},
        {"..", R"(недоброе имя "..")"},
        {"a/b", R"(недоброе имя "a/b")"},
        {"/", R"(недоброе имя "/")"},
        {"a\\b", R"(недоброе имя "a\\b")"},
        {"a\0b"s, R"(недоброе имя "a\x00b")"},
        {"...", ""},
        {".x", ""},
        {"a b", ""},
        {"отчёт.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errText(node::SafeClipName(c.name)), c.want);
    }
}

// Length is counted in bytes: 255 pass, 256 do not. Device names match in any letter case on the
// part before the first dot, with spaces at its end ignored, so "Com1 .txt" and "nul.tar.gz" are
// refused while "com10" and "lpt1x.txt" pass. Bytes that are not valid UTF-8, such as a lone \xc3,
// are refused too.
TEST(ClipOfferRules, SafeUploadName) {
    struct Case {
        std::string name, want;
    } cases[] = {
        {std::string(255, 'a'), ""},
        {std::string(256, 'a'), "слишком длинное имя (256 байт)"},
        {"..", R"(недоброе имя "..")"},
        {"a/b", R"(недоброе имя "a/b")"},
        {"a\0b"s, R"(недоброе имя "a\x00b")"},
        {"con", R"(имя устройства "con")"},
        {"Com1 .txt", R"(имя устройства "Com1 .txt")"},
        {"LPT¹.log", R"(имя устройства "LPT¹.log")"},
        {"nul.tar.gz", R"(имя устройства "nul.tar.gz")"},
        {"a.", R"(недоброе имя "a.")"},
        {"a ", R"(недоброе имя "a ")"},
        {"a:b", R"(недоброе имя "a:b")"},
        {"a?b", R"(недоброе имя "a?b")"},
        {"a*b", R"(недоброе имя "a*b")"},
        {"a\"b", R"(недоброе имя "a\"b")"},
        {"a<b>", R"(недоброе имя "a<b>")"},
        {"a|b", R"(недоброе имя "a|b")"},
        {"a\tb", R"(недоброе имя "a\tb")"},
        {"a\x7f", ""},
        {"bad\xff.txt", R"(недоброе имя "bad\xff.txt")"},
        {"\xc3", R"(недоброе имя "\xc3")"},
        {"CONSOLE", ""},
        {"com10", ""},
        {"lpt1x.txt", ""},
        {"...a", ""},
        {".x", ""},
        {"a b", ""},
        {"ёлка.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errText(node::SafeUploadName(c.name)), c.want);
    }
}

TEST(ClipOfferRules, ValidateClipOffer) {
    using node::PromisedFile;
    // Makes n files of one byte with distinct names, so that 4097 of them can fail on the count
    // alone: their total stays far below 1 GiB.
    auto many = [](std::size_t n) {
        std::vector<PromisedFile> v;
        for (std::size_t i = 0; i < n; ++i)
            v.push_back({.Path = {}, .Name = "f" + std::to_string(i), .Size = 1});
        return v;
    };
    const std::int64_t gib = 1073741824;
    // Placed after a file of size 1, this would overflow a plain signed sum; the offer must still
    // be refused as too big.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The message names the limit, not the offered total, so one text serves every oversized case.
    // The limit itself is allowed: (gib - 1) + 1 passes, gib + 1 does not, and a folder's stated
    // size counts as well.
    const std::string tooBig = "больше " + std::string("1.0 ГБ") + ": вставка замерла бы надолго";
    struct Case {
        const char* what;
        std::vector<PromisedFile> files;
        std::string want;
    } cases[] = {
        {"nothing", {}, "пустое предложение"},
        {"4096 files", many(4096), ""},
        {"4097 files", many(4097), "слишком много файлов (4097, предел 4096)"},
        {"a negative size",
         {{.Path = {}, .Name = "a", .Size = 1}, {.Path = {}, .Name = "b", .Size = -1}},
         R"("b": размер -1)"},
        {"exactly 1 GiB",
         {{.Path = {}, .Name = "a", .Size = gib - 1}, {.Path = {}, .Name = "b", .Size = 1}},
         ""},
        {"one byte more",
         {{.Path = {}, .Name = "a", .Size = gib}, {.Path = {}, .Name = "b", .Size = 1}},
         tooBig},
        {"1 and the largest size",
         {{.Path = {}, .Name = "a", .Size = 1}, {.Path = {}, .Name = "b", .Size = max}},
         tooBig},
        {"a folder too large to describe",
         {{.Path = {}, .Name = "d", .Size = gib + 1, .Dir = true}},
         tooBig},
        {"a bad name",
         {{.Path = {}, .Name = "a", .Size = 1}, {.Path = {}, .Name = "con.txt", .Size = 1}},
         R"(имя устройства "con.txt")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errText(node::ValidateClipOffer(c.files)), c.want);
    }
}

TEST(ClipOfferRules, OfferIDsAreSixteenHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string id = node::NewClipOfferID();
        // A wrong length ends the test here, while a wrong digit is reported and the loop goes on.
        ASSERT_EQ(id.size(), 16u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so 20 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
