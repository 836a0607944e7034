// Owners for libavcodec objects and its error texts, shared by the encoder and
// the decoder. Private to vcodec: libav headers stay out of public headers.
#pragma once

#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace vcodec {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct BufferFree {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferFree>;

// Silences libav's own logging (to stderr, by default per picture and for
// every damaged unit a peer sends); its failures come back as results and
// are reported by whoever decides what to do about them.
inline void quietLibav() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// libav's text for an AVERROR code.
inline std::string avText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return "неизвестная ошибка";
    return buf;
}

}  // namespace vcodec
