// The picture a stream shows instead of the screen while the host may not
// capture it: a few lines of large upper-case text, drawn by the host itself
// with a built-in 5×7 dot font so that it needs no font files and looks the
// same on every viewer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dcjpeg/image.h"

namespace node {

// The notice's text. On X11 the capture is refused when the display turns the
// host's connection away (no xauth cookie, not in the xhost list) or lacks
// DAMAGE or XFIXES; the person at the host is told to grant it there.
inline constexpr std::array<std::string_view, 4> noticeLines = {
    "ЭКРАН НЕДОСТУПЕН",
    "НЕТ РАЗРЕШЕНИЯ",
    "НА ДИСПЛЕЙ X11",
    "ВЫДАЙТЕ ЕГО НА КОМПЬЮТЕРЕ",
};

// Background and dot colours, opaque.
inline constexpr std::uint32_t kNoticeBackground = 0x1E2228;
inline constexpr std::uint32_t kNoticeDot = 0xE8E8E8;

// An RGBA picture, W·4 bytes per row.
struct NoticePicture {
    int W = 0;
    int H = 0;
    std::vector<std::uint8_t> Pix;

    dcjpeg::RGBA View() const;
};

// Character (code point) → dot pattern: 35 characters, 7 rows of 5 from the
// top, '#' lit and '.' dark. The space maps to the empty pattern. Built once.
const std::unordered_map<char32_t, std::string_view>& noticeFont();

// A new w×h picture (negative sizes count as 0) filled with the background,
// with lines centred in it at the largest whole dot size that keeps the text
// within 70 % of the width and 60 % of the height. Characters missing from the
// font keep their place but draw nothing.
NoticePicture noticeImage(int w, int h, std::span<const std::string_view> lines);

// Draws one character's pattern with its top-left corner at (x, y), each dot
// a d×d square clipped to the picture. A pattern of other than 35 characters
// draws nothing.
void drawGlyph(NoticePicture& pic, std::string_view pattern, int x, int y, int d);

}  // namespace node
