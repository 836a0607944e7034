/*
 * Renders lines of text into an in-memory RGBA picture from dot patterns held as strings.
 * noticeImage fills the background, decodes each line to code points, picks one dot size for the
 * whole text and hands each character found in the font to drawGlyph, which clips to the picture.
 * Layout is counted in dots first and multiplied by the dot size only when positions are worked
 * out. The font table is the only shared state and is constant once built.
 */
#include "node/screen/noticepicture.h"

#include <algorithm>
#include <cstddef>

#include "base/text.h"

namespace node {

namespace {

constexpr int kGlyphW = 5;
constexpr int kGlyphH = 7;
// A character takes its 5 columns and one dark column; a line its 7 rows and
// three dark ones.
constexpr int kAdvance = kGlyphW + 1;
constexpr int kLineAdvance = kGlyphH + 3;

// Writes one opaque pixel from a 0xRRGGBB value, the casts keeping the low eight bits: 0x1E2228
// becomes the bytes 1E, 22, 28, FF.
void put(std::uint8_t* p, std::uint32_t rgb) {
    p[0] = static_cast<std::uint8_t>(rgb >> 16);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb);
    p[3] = 255;
}

std::vector<char32_t> runes(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const base::Rune r = base::DecodeRune(s, i);
        out.push_back(r.value);
        // Advances by at least one byte, so a decoded size of 0 cannot stall the loop.
        i += std::max<std::size_t>(r.size, 1);
    }
    return out;
}

}  // namespace

// The pointer handed over goes stale once Pix is resized or the picture is destroyed.
dcjpeg::RGBA NoticePicture::View() const {
    return {Pix.data(), static_cast<std::ptrdiff_t>(W) * 4, {0, 0, W, H}};
}

const std::unordered_map<char32_t, std::string_view>& noticeFont() {
    static const std::unordered_map<char32_t, std::string_view> font = [] {
        constexpr std::string_view A = ".###.#...##...#######...##...##...#";
        constexpr std::string_view C = ".###.#...##....#....#....#...#.###.";
        constexpr std::string_view M = "#...###.###.#.##.#.##...##...##...#";
        constexpr std::string_view X =
            "#...#"
            "#...#"
            ".#.#."
            "..#.."
            ".#.#."
            "#...#"
            "#...#";
        // Cyrillic and Latin letters of the same shape have separate entries sharing one pattern,
        // so text may use either code point. The views point at string literals and stay valid
        // after the lambda returns.
        return std::unordered_map<char32_t, std::string_view>{
            {U' ', ""},
            {U'А', A},
            {U'A', A},
            {U'Б', "######....#....####.#...##...#####."},
            {U'В', "####.#...##...#####.#...##...#####."},
            {U'Г', "######....#....#....#....#....#...."},
            {U'Д', ".####.#..#.#..#.#..#.#..#######...#"},
            {U'Е', "######....#....####.#....#....#####"},
            {U'З', "####.#...#....#..##.....##...#####."},
            {U'И', "#...##...##..###.#.###..##...##...#"},
            {U'Й', ".###.#...##..###.#.###..##...##...#"},
            {U'К', "#...##..#.#.#..##...#.#..#..#.#...#"},
            {U'Л', "..###.#..#.#..#.#..#.#..##...##...#"},
            {U'М', M},
            {U'M', M},
            {U'Н', "#...##...##...#######...##...##...#"},
            {U'О', ".###.#...##...##...##...##...#.###."},
            {U'П', "######...##...##...##...##...##...#"},
            {U'Р', "####.#...##...#####.#....#....#...."},
            {U'С', C},
            {U'C', C},
            {U'Т', "#####..#....#....#....#....#....#.."},
            {U'У', "#...##...##...#.####....##...#.###."},
            {U'Ш', "#.#.##.#.##.#.##.#.##.#.##.#.######"},
            {U'Ы', "#...##...##...####.##.#.##.#.####.#"},
            {U'Ь', "#....#....#....####.#...##...#####."},
            {U'Э', ".###.#...#....#..###....##...#.###."},
            {U'Я', ".#####...##...#.####..#.#.#..##...#"},
            // For the X11 lines.
            {U'Ю',
             "#..#."
             "#.#.#"
             "#.#.#"
             "###.#"
             "#.#.#"
             "#.#.#"
             "#..#."},
            {U'X', X},
            {U'Х', X},
            {U'1',
             "..#.."
             ".##.."
             "..#.."
             "..#.."
             "..#.."
             "..#.."
             ".###."},
        };
    }();
    return font;
}

void drawGlyph(NoticePicture& pic, std::string_view pattern, int x, int y, int d) {
    if (pattern.size() != static_cast<std::size_t>(kGlyphW * kGlyphH)) return;
    for (int r = 0; r < kGlyphH; ++r) {
        for (int c = 0; c < kGlyphW; ++c) {
            if (pattern[static_cast<std::size_t>(r * kGlyphW + c)] != '#') continue;
            // Clipping each dot to the picture may leave an empty range, which the loops skip.
            // With x = -3 and d = 2, column 0 spans -3 to -1 and draws nothing, while column 1
            // spans -1 to 1 and draws pixel 0 only.
            const int x0 = std::max(x + c * d, 0), x1 = std::min(x + (c + 1) * d, pic.W);
            const int y0 = std::max(y + r * d, 0), y1 = std::min(y + (r + 1) * d, pic.H);
            for (int py = y0; py < y1; ++py) {
                std::uint8_t* row = pic.Pix.data() + static_cast<std::size_t>(py) * pic.W * 4;
                for (int px = x0; px < x1; ++px)
                    put(row + static_cast<std::size_t>(px) * 4, kNoticeDot);
            }
        }
    }
}

NoticePicture noticeImage(int w, int h, std::span<const std::string_view> lines) {
    NoticePicture pic;
    pic.W = std::max(w, 0);
    pic.H = std::max(h, 0);
    pic.Pix.resize(static_cast<std::size_t>(pic.W) * static_cast<std::size_t>(pic.H) * 4);
    for (std::size_t i = 0; i < pic.Pix.size(); i += 4)
        put(pic.Pix.data() + i, kNoticeBackground);

    std::vector<std::vector<char32_t>> text;
    int width = 0;
    for (std::string_view line : lines) {
        text.push_back(runes(line));
        // The last character needs no gap after it, hence the minus one: 25 characters take 6 * 25
        // - 1 = 149 dots. An empty line gives -1 and leaves the maximum as it was.
        width = std::max(width, kAdvance * static_cast<int>(text.back().size()) - 1);
    }
    const int height = kLineAdvance * static_cast<int>(text.size()) - 3;
    // With no lines, or only empty ones, the plain background is returned; this also keeps the
    // divisions below from dividing by zero.
    if (width <= 0 || height <= 0) return pic;

    // For 149 by 37 dots on 1920x1080, the width allows 1344 / 149 = 9 and the height 648 / 37 =
    // 17, so d is 9. In a picture too small for the text d stays 1, and the overhang is clipped by
    // drawGlyph.
    const int d = std::max(std::min(pic.W * 7 / 10 / width, pic.H * 6 / 10 / height), 1);
    const int top = (pic.H - height * d) / 2;
    const auto& font = noticeFont();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int n = static_cast<int>(text[i].size());
        // Each line is centred by its own length: 149 dots of size 9 in 1920 pixels start at (1920
        // - 1341) / 2 = 289.
        const int left = (pic.W - (kAdvance * n - 1) * d) / 2;
        const int y = top + static_cast<int>(i) * kLineAdvance * d;
        for (int j = 0; j < n; ++j) {
            const auto it = font.find(text[i][static_cast<std::size_t>(j)]);
            if (it != font.end()) drawGlyph(pic, it->second, left + kAdvance * j * d, y, d);
        }
    }
    return pic;
}

}  // namespace node
