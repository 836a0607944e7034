/*
 * Fills one process-wide table of function pointers from two shared libraries and hands it out.
 * The first OpenLibav call runs open(), which loads both libraries, looks every name up through
 * one collector and yields the table's address or a failure. Lav() returns the same table without
 * any check, so its pointers may be called only after a successful open.
 */
#include "vcodec/libav.h"

#include "base/dynlib.h"
#include "base/format.h"

namespace vcodec {
namespace {

// Two levels, so that the version macro expands to its number before # quotes it; with one level
// the soname would end in the macro's own name.
#define ZM_STR2(x) #x
#define ZM_STR(x) ZM_STR2(x)
// The sonames of the versions compiled against: another major version has
// another interface.
constexpr const char* kAvcodec = "libavcodec.so." ZM_STR(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvutil = "libavutil.so." ZM_STR(LIBAVUTIL_VERSION_MAJOR);
#undef ZM_STR
#undef ZM_STR2

Libav table;

base::Result<const Libav*> open() {
    auto util = base::OpenLibrary(kAvutil);
    if (!util) return base::Fail(util.error());
    auto codec = base::OpenLibrary(kAvcodec);
    if (!codec) return base::Fail(codec.error());
    base::Symbols take;
#define ZM_CODEC(f) take.Take(*codec, #f, table.f)
#define ZM_UTIL(f) take.Take(*util, #f, table.f)
    ZM_CODEC(avcodec_find_decoder);
    ZM_CODEC(avcodec_find_encoder_by_name);
    ZM_CODEC(avcodec_alloc_context3);
    ZM_CODEC(avcodec_free_context);
    ZM_CODEC(avcodec_open2);
    ZM_CODEC(avcodec_send_packet);
    ZM_CODEC(avcodec_receive_frame);
    ZM_CODEC(avcodec_send_frame);
    ZM_CODEC(avcodec_receive_packet);
    ZM_CODEC(avcodec_default_get_format);
    ZM_CODEC(av_packet_alloc);
    ZM_CODEC(av_packet_free);
    ZM_CODEC(av_packet_unref);
    ZM_UTIL(av_frame_alloc);
    ZM_UTIL(av_frame_free);
    ZM_UTIL(av_frame_unref);
    ZM_UTIL(av_buffer_alloc);
    ZM_UTIL(av_buffer_ref);
    ZM_UTIL(av_buffer_unref);
    ZM_UTIL(av_buffer_is_writable);
    ZM_UTIL(av_mallocz);
    ZM_UTIL(av_get_pix_fmt_name);
    ZM_UTIL(av_opt_set);
    ZM_UTIL(av_strerror);
    ZM_UTIL(av_log_set_level);
#undef ZM_CODEC
#undef ZM_UTIL
    // This has to come before the first call through the table, which is the log call below.
    if (!take.Missing().empty()) {
        return base::Fail(base::Errorf("в libav нет функций: %s", take.Missing()));
    }
    // Otherwise libav writes to stderr per picture and for every damaged
    // unit a peer sends.
    table.av_log_set_level(AV_LOG_QUIET);
    return &table;
}

}  // namespace

base::Result<const Libav*> OpenLibav() {
    // A function-local static is initialised once even when threads race to it, and a failure is
    // kept too, so it is not retried.
    static const base::Result<const Libav*> opened = open();
    return opened;
}

const Libav& Lav() {
    return table;
}

}  // namespace vcodec
