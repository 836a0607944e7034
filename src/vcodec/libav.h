// libavcodec and libavutil, opened at their first use instead of at the
// program's start: with the codec libraries they pull in they take longer to
// load than the main window takes to appear, and most runs show a window
// long before anyone connects. Private to vcodec.
#pragma once

#include "base/error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vcodec {

// The functions the encoder and decoder use, by their libav names.
struct Libav {
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    decltype(&::avcodec_default_get_format) avcodec_default_get_format;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_buffer_alloc) av_buffer_alloc;
    decltype(&::av_buffer_ref) av_buffer_ref;
    decltype(&::av_buffer_unref) av_buffer_unref;
    decltype(&::av_buffer_is_writable) av_buffer_is_writable;
    decltype(&::av_mallocz) av_mallocz;
    decltype(&::av_get_pix_fmt_name) av_get_pix_fmt_name;
    decltype(&::av_opt_set) av_opt_set;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_log_set_level) av_log_set_level;
};

// Opens the libraries of the major versions these headers describe, once for
// the process (later calls return the first outcome), with libav's own
// logging silenced: its failures come back as results.
base::Result<const Libav*> OpenLibav();

// The opened functions, for code that only runs once OpenLibav has succeeded
// (anything holding a libav object).
const Libav& Lav();

}  // namespace vcodec
