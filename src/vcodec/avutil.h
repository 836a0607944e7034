// Owners for libavcodec objects and its error texts, shared by the encoder and
// the decoder. Private to vcodec: libav headers stay out of public headers.
#pragma once

#include <memory>
#include <string>

#include "vcodec/libav.h"

namespace vcodec {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { Lav().avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { Lav().av_frame_free(&f); }
};
struct BufferFree {
    void operator()(AVBufferRef* b) const { Lav().av_buffer_unref(&b); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { Lav().av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferFree>;

// libav's text for an AVERROR code.
inline std::string avText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (Lav().av_strerror(err, buf, sizeof buf) < 0) return "неизвестная ошибка";
    return buf;
}

}  // namespace vcodec
