#include "app/console/pngfile.h"

#include <png.h>

#include <string>

namespace app {

namespace {

// libpng reports errors by longjmp; the text is kept for the caller.
struct Failure {
    std::string text;
};

void onError(png_structp png, png_const_charp msg) {
    static_cast<Failure*>(png_get_error_ptr(png))->text = msg ? msg : "";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: a longjmp out of it skips them.
bool writeRows(png_structp png, png_infop info, std::FILE* f, const view::RGBAImage& img) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.W), static_cast<png_uint_32>(img.H), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // rows are RGBA; the alpha byte is left out
    const std::size_t row = 4 * static_cast<std::size_t>(img.W);
    for (int r = 0; r < img.H; ++r) {
        png_write_row(png, img.Pix.data() + row * r);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

base::Status writePNG(std::FILE* f, const view::RGBAImage& img) {
    if (img.W <= 0 || img.H <= 0 || img.Pix.size() < 4 * static_cast<std::size_t>(img.W) * img.H) {
        return base::Fail("пустой снимок");
    }
    Failure fail;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &fail, onError, onWarning);
    if (png == nullptr) return base::Fail("libpng не запустился");
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && writeRows(png, info, f, img);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) return base::Fail("png: " + fail.text);
    if (std::fflush(f) != 0 || std::ferror(f)) return base::Fail("ошибка записи файла");
    return {};
}

}  // namespace app
