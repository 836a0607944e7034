#include "vcodec/libav.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "base/format.h"

namespace vcodec {
namespace {

#define ZM_STR2(x) #x
#define ZM_STR(x) ZM_STR2(x)
// The sonames of the versions compiled against: another major version has
// another interface.
constexpr const char* kAvcodec = "libavcodec.so." ZM_STR(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvutil = "libavutil.so." ZM_STR(LIBAVUTIL_VERSION_MAJOR);
#undef ZM_STR
#undef ZM_STR2

std::string dlText() {
    const char* e = ::dlerror();
    return e != nullptr ? e : "?";
}

Libav table;

base::Result<const Libav*> open() {
    // Kept open for the life of the process, as linked libraries are.
    void* util = ::dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
    if (util == nullptr)
        return base::Fail(base::Errorf("не загрузилась %s: %s", kAvutil, dlText()));
    void* codec = ::dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL);
    if (codec == nullptr) {
        return base::Fail(base::Errorf("не загрузилась %s: %s", kAvcodec, dlText()));
    }
    std::string missing;
    const auto take = [&missing](void* lib, const char* name, auto& fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        if (fn == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
#define ZM_CODEC(f) take(codec, #f, table.f)
#define ZM_UTIL(f) take(util, #f, table.f)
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
    if (!missing.empty()) return base::Fail(base::Errorf("в libav нет функций: %s", missing));
    // Otherwise libav writes to stderr per picture and for every damaged
    // unit a peer sends.
    table.av_log_set_level(AV_LOG_QUIET);
    return &table;
}

}  // namespace

base::Result<const Libav*> OpenLibav() {
    static const base::Result<const Libav*> opened = open();
    return opened;
}

const Libav& Lav() {
    return table;
}

}  // namespace vcodec
