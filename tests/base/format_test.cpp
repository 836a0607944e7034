/*
 * Checks the helpers that build text: the verb formatter, errors that wrap other errors, UTF-8
 * trimming and cutting, and the log line. The error tests build on the formatter, since the
 * wrapping text comes from a format string too. Only the log test changes state shared by the
 * process, and it puts the former sink back.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"

namespace {

TEST(Format, Verbs) {
    struct Case {
        std::string got, want;
    };
    const base::Error err("нет связи");
    // A mismatch between verbs and arguments shows up in the result instead of failing the call.
    // 2.25 is exact in binary, so "%.1f" meets a true tie and rounds to the even digit, 2.2. In
    // "%05d" the sign takes one of the five places: -0042.
    const Case cases[] = {
        {base::Format("%s: порт %d", "Пульт", 8889), "Пульт: порт 8889"},
        {base::Format("%v and %v", err, 42), "нет связи and 42"},
        {base::Format("%q", "a\"b\n\x01"), "\"a\\\"b\\n\\x01\""},
        {base::Format("%q", "привет"), "\"привет\""},
        {base::Format("%.1f MiB", 2.25), "2.2 MiB"},
        {base::Format("%.1f", 3.0), "3.0"},
        {base::Format("100%%"), "100%"},
        {base::Format("%5d|%-4s|%05d", 42, "ab", -42), "   42|ab  |-0042"},
        {base::Format("%x", 255), "ff"},
        {base::Format("%d", "text"), "%!d(string=text)"},
        {base::Format("%d %d", 1), "1 %!d(MISSING)"},
        {base::Format("%d", 1, 2), "1%!(EXTRA int=2)"},
        {base::Format("%v", 1.5), "1.5"},
        {base::Format("%v", 1e21), "1e+21"},
        {base::Format("trailing %"), "trailing %!(NOVERB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, FormatStringFromDataIsInert) {
    // Catalogue texts reach the formatter as data: %n and %p must not be run.
    EXPECT_EQ(base::Format("%n%p%s"), "%!n(MISSING)%!p(MISSING)%!s(MISSING)");
}

TEST(Errors, WrapKeepsCauseAndCode) {
    const base::Error inner = base::Error("неверный пароль").WithCode("bad-password");
    const base::Error mid = base::Errorf("рукопожатие: %w", inner);
    const base::Error outer = base::Errorf("подключение к %s: %w", "host", mid);
    EXPECT_EQ(outer.Message(), "подключение к host: рукопожатие: неверный пароль");
    // The code sits two causes down, so the search has to go from outer through mid to inner.
    EXPECT_EQ(base::FirstCodeForTests(outer), "bad-password");
    // %v prints but does not wrap.
    const base::Error flat = base::Errorf("x: %v", inner);
    EXPECT_EQ(flat.Cause(), nullptr);
    EXPECT_EQ(base::FirstCodeForTests(flat), "");
    EXPECT_TRUE(
        base::Is(base::Errorf("a: %w", base::Error("t").WithTag(base::kTimeout)), base::kTimeout));
}

TEST(Text, TrimCountCut) {
    EXPECT_EQ(base::TrimSpace("\t\u3000 имя \n"), "имя");
    EXPECT_EQ(base::TrimSpace(" \n "), "");
    EXPECT_EQ(base::RuneCount("пароль"), 6u);
    // Each of these Cyrillic letters takes two bytes. A cut at 3 would split the second one, so
    // only the first stays.
    EXPECT_EQ(base::CutUTF8("ёжик", 3), "ё");
    EXPECT_EQ(base::CutUTF8("abc", 5), "abc");
    EXPECT_EQ(base::Abbrev("abc", 3), "abc");
    // The limit covers the bytes kept from the text, and the ellipsis comes on top of it.
    EXPECT_EQ(base::Abbrev("abcd", 3), "abc…");
    EXPECT_EQ(base::Abbrev("ёжик", 3), "ё…");
    EXPECT_EQ(base::Abbrev("ёжик", 1), "…");
    EXPECT_TRUE(base::EqualFold("Password_Hash", "password_hash"));
    EXPECT_TRUE(base::EqualFold("ИМЯ", "имя"));
    EXPECT_FALSE(base::EqualFold("name", "names"));
    EXPECT_FALSE(base::ValidUTF8("\xff"));
    EXPECT_FALSE(base::ValidUTF8("\xe0\x80\x80"));  // overlong
}

TEST(Log, PrefixAndSink) {
    std::vector<std::string> lines;
    // The sink holds a reference to lines, so it must be taken out before lines goes away.
    // Restoring it ahead of the first ASSERT covers the early return too.
    auto old = base::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
    base::Logf("Экран: %d кадров", 5);
    base::SetLogSink(std::move(old));
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    // "2006/01/02 15:04:05 " then the text and a newline.
    ASSERT_GE(l.size(), 20u);
    EXPECT_EQ(l[4], '/');
    EXPECT_EQ(l[7], '/');
    EXPECT_EQ(l[10], ' ');
    EXPECT_EQ(l[13], ':');
    // The stamp fills positions 0 to 18, so the rest starts with the space at 19.
    EXPECT_EQ(l.substr(19), " Экран: 5 кадров\n");
}

}  // namespace
