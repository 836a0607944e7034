// The drawn notice: the dot font, one glyph, and where the text lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/text.h"
#include "node/screen/noticepicture.h"

namespace {

using node::NoticePicture;

std::uint32_t At(const NoticePicture& p, int x, int y) {
    const std::uint8_t* px = p.Pix.data() + (static_cast<std::size_t>(y) * p.W + x) * 4;
    EXPECT_EQ(px[3], 255) << "at " << x << "," << y;
    return static_cast<std::uint32_t>(px[0]) << 16 | static_cast<std::uint32_t>(px[1]) << 8 | px[2];
}

std::string_view Glyph(char32_t c) {
    const auto& font = node::noticeFont();
    const auto it = font.find(c);
    return it == font.end() ? std::string_view{} : it->second;
}

// Every pixel of the glyph's 5d×7d box (as far as it lies in the picture)
// has the colour its dot says.
void ExpectGlyph(const NoticePicture& p, std::string_view pattern, int x, int y, int d) {
    ASSERT_EQ(pattern.size(), 35u);
    for (int py = std::max(y, 0); py < std::min(y + 7 * d, p.H); ++py) {
        for (int px = std::max(x, 0); px < std::min(x + 5 * d, p.W); ++px) {
            const int r = (py - y) / d, c = (px - x) / d;
            const std::uint32_t want = pattern[static_cast<std::size_t>(r * 5 + c)] == '#'
                                           ? node::kNoticeDot
                                           : node::kNoticeBackground;
            ASSERT_EQ(At(p, px, py), want) << "pixel " << px << "," << py;
        }
    }
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    std::int64_t dots = 0;
};

// Where the dot colour lies, and how many pixels have it; every other pixel
// must be background.
Box DotBox(const NoticePicture& p) {
    Box b;
    for (int y = 0; y < p.H; ++y) {
        for (int x = 0; x < p.W; ++x) {
            const std::uint32_t c = At(p, x, y);
            if (c == node::kNoticeBackground) continue;
            EXPECT_EQ(c, node::kNoticeDot) << "pixel " << x << "," << y;
            b.left = std::min(b.left, x);
            b.top = std::min(b.top, y);
            b.right = std::max(b.right, x + 1);
            b.bottom = std::max(b.bottom, y + 1);
            ++b.dots;
        }
    }
    return b;
}

std::int64_t LitCells(std::span<const std::string_view> lines) {
    std::int64_t n = 0;
    for (std::string_view line : lines) {
        for (std::size_t i = 0; i < line.size();) {
            const base::Rune r = base::DecodeRune(line, i);
            i += r.size;
            for (char ch : Glyph(r.value))
                n += ch == '#';
        }
    }
    return n;
}

std::u32string Runes(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const base::Rune r = base::DecodeRune(s, i);
        out.push_back(r.value);
        i += r.size;
    }
    return out;
}

TEST(NoticeFont, PatternsAreSevenRowsOfFiveAndLatinTwinsMatch) {
    const auto& font = node::noticeFont();
    EXPECT_EQ(font.size(), 32u);  // 27 letters, the space, Ю, X, Х, 1
    for (const auto& [c, pattern] : font) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        if (c == U' ') {
            EXPECT_TRUE(pattern.empty());
            continue;
        }
        ASSERT_EQ(pattern.size(), 35u);
        EXPECT_EQ(pattern.find_first_not_of("#."), std::string_view::npos);
        EXPECT_NE(pattern.find('#'), std::string_view::npos);
    }
    const std::pair<char32_t, char32_t> twins[] = {
        {U'A', U'А'}, {U'C', U'С'}, {U'M', U'М'}, {U'X', U'Х'}};
    for (auto [latin, cyrillic] : twins) {
        EXPECT_FALSE(Glyph(latin).empty());
        EXPECT_EQ(Glyph(latin), Glyph(cyrillic));
    }
}

TEST(NoticeFont, CoversEveryCharacterOfTheNotice) {
    for (std::string_view line : node::noticeLines) {
        for (char32_t c : Runes(line)) {
            EXPECT_TRUE(node::noticeFont().contains(c))
                << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << line;
        }
    }
}

TEST(DrawGlyph, DrawsDotsAsSquaresClippedToThePicture) {
    const std::string_view ya = Glyph(U'Я');
    struct Case {
        int x, y, d;
    };
    const Case cases[] = {{3, 2, 1}, {10, 4, 3}, {-4, -5, 2}, {30, 20, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " d=" << c.d);
        NoticePicture p = node::noticeImage(40, 30, {});
        node::drawGlyph(p, ya, c.x, c.y, c.d);
        ExpectGlyph(p, ya, c.x, c.y, c.d);
        const Box b = DotBox(p);
        EXPECT_GE(b.left, std::max(c.x, 0));
        EXPECT_GE(b.top, std::max(c.y, 0));
        EXPECT_LE(b.right, std::min(c.x + 5 * c.d, 40));
        EXPECT_LE(b.bottom, std::min(c.y + 7 * c.d, 30));
    }
}

TEST(DrawGlyph, DrawsNothingForAPatternOfAnotherLength) {
    const std::string full(35, '#'), longer(36, '#');
    const std::string_view patterns[] = {"", std::string_view(full).substr(0, 34), longer, "#####"};
    for (std::string_view pattern : patterns) {
        SCOPED_TRACE(pattern.size());
        NoticePicture p = node::noticeImage(20, 20, {});
        node::drawGlyph(p, pattern, 0, 0, 2);
        EXPECT_EQ(DotBox(p).dots, 0);
    }
    // The same call with exactly 35 draws the whole box: the cases above
    // would have drawn had the length been right.
    NoticePicture p = node::noticeImage(20, 20, {});
    node::drawGlyph(p, full, 0, 0, 2);
    EXPECT_EQ(DotBox(p).dots, 35 * 4);
}

// Four lines whose longest has 18 characters, as a host without screen
// recording permission on another system would show them.
constexpr std::array<std::string_view, 4> kEighteenWide = {"ЭКРАН НЕДОСТУПЕН", "НЕТ РАЗРЕШЕНИЯ",
                                                           "ЗАПИСЬ ЭКРАНА", "ВЫДАЙТЕ ЕГО НА MAC"};

TEST(NoticeImage, PlacesTheTextByTheDotSize) {
    struct Case {
        int w, h;
        std::span<const std::string_view> lines;
        int dot, top;
        int firstLeft, lastLeft;  // left edge of the first and the last line
        int textW;                // dots across the widest line
    };
    const Case cases[] = {
        // 107×37 dots: min(896/107, 480/37) = 8.
        {1280, 800, kEighteenWide, 8, 252, 260, 212, 107},
        // min(224/107, 120/37) = 2.
        {320, 200, kEighteenWide, 2, 63, 65, 53, 107},
        // The host's own lines: 149×37 dots, min(896/149, 480/37) = 6.
        {1280, 800, node::noticeLines, 6, 289, 355, 193, 149},
        // min(224/149, 120/37) = 1.
        {320, 200, node::noticeLines, 1, 81, 112, 85, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.lines.back());
        const NoticePicture p = node::noticeImage(c.w, c.h, c.lines);
        ASSERT_EQ(p.W, c.w);
        ASSERT_EQ(p.H, c.h);
        ASSERT_EQ(p.Pix.size(), static_cast<std::size_t>(c.w) * c.h * 4);
        EXPECT_EQ(At(p, 0, 0), node::kNoticeBackground);
        EXPECT_EQ(At(p, c.w - 1, c.h - 1), node::kNoticeBackground);

        const std::u32string first = Runes(c.lines.front()), last = Runes(c.lines.back());
        ExpectGlyph(p, Glyph(first[0]), c.firstLeft, c.top, c.dot);
        ExpectGlyph(p, Glyph(first[1]), c.firstLeft + 6 * c.dot, c.top, c.dot);
        const int lastTop = c.top + 30 * c.dot;
        ExpectGlyph(p, Glyph(last[0]), c.lastLeft, lastTop, c.dot);
        ExpectGlyph(p, Glyph(last.back()), c.lastLeft + 6 * c.dot * int(last.size() - 1), lastTop,
                    c.dot);

        // Every lit dot of every character is drawn once, inside the block.
        const Box b = DotBox(p);
        EXPECT_EQ(b.dots, LitCells(c.lines) * c.dot * c.dot);
        EXPECT_GE(b.left, c.lastLeft);
        EXPECT_LE(b.right, c.lastLeft + c.textW * c.dot);
        EXPECT_GE(b.top, c.top);
        EXPECT_LE(b.bottom, c.top + 37 * c.dot);
    }
}

TEST(NoticeImage, UnknownCharactersKeepTheirPlace) {
    const std::array<std::string_view, 1> lines = {"Ж1"};  // Ж is not in the font
    const NoticePicture p = node::noticeImage(200, 100, lines);
    // 11 dots wide, 7 high: min(140/11, 60/7) = 8; left (200 - 88) / 2.
    const Box b = DotBox(p);
    ExpectGlyph(p, Glyph(U'1'), 56 + 48, 22, 8);
    EXPECT_EQ(b.dots, LitCells(lines) * 64);
    EXPECT_GE(b.left, 56 + 48);
}

TEST(NoticeImage, DegenerateSizesAndTexts) {
    EXPECT_TRUE(node::noticeImage(-5, 10, node::noticeLines).Pix.empty());
    EXPECT_EQ(node::noticeImage(-5, 10, node::noticeLines).W, 0);
    // No lines, or only empty ones: background alone.
    const std::array<std::string_view, 2> empty = {"", ""};
    EXPECT_EQ(DotBox(node::noticeImage(64, 48, empty)).dots, 0);
    EXPECT_EQ(DotBox(node::noticeImage(64, 48, {})).dots, 0);
    // Too small for the text: one-pixel dots, cut at the edges.
    const NoticePicture tiny = node::noticeImage(40, 20, node::noticeLines);
    const Box b = DotBox(tiny);
    EXPECT_GT(b.dots, 0);
    EXPECT_LT(b.dots, LitCells(node::noticeLines));
}

}  // namespace
