// libpulse, opened at its first use instead of at the program's start: with
// the sound-file and codec libraries it pulls in, it takes a good part of the
// program's start, and most runs play or capture no sound until someone
// connects. Private to src/sound.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include "base/error.h"

namespace sound {

// The functions this library uses, by their libpulse names.
struct Libpulse {
    decltype(&::pa_context_connect) pa_context_connect;
    decltype(&::pa_context_disconnect) pa_context_disconnect;
    decltype(&::pa_context_errno) pa_context_errno;
    decltype(&::pa_context_get_server_info) pa_context_get_server_info;
    decltype(&::pa_context_get_sink_info_by_name) pa_context_get_sink_info_by_name;
    decltype(&::pa_context_get_state) pa_context_get_state;
    decltype(&::pa_context_new) pa_context_new;
    decltype(&::pa_context_set_sink_mute_by_name) pa_context_set_sink_mute_by_name;
    decltype(&::pa_context_set_sink_volume_by_name) pa_context_set_sink_volume_by_name;
    decltype(&::pa_context_set_state_callback) pa_context_set_state_callback;
    decltype(&::pa_context_set_subscribe_callback) pa_context_set_subscribe_callback;
    decltype(&::pa_context_subscribe) pa_context_subscribe;
    decltype(&::pa_context_unref) pa_context_unref;
    decltype(&::pa_cvolume_avg) pa_cvolume_avg;
    decltype(&::pa_cvolume_set) pa_cvolume_set;
    decltype(&::pa_mainloop_free) pa_mainloop_free;
    decltype(&::pa_mainloop_get_api) pa_mainloop_get_api;
    decltype(&::pa_mainloop_iterate) pa_mainloop_iterate;
    decltype(&::pa_mainloop_new) pa_mainloop_new;
    decltype(&::pa_operation_get_state) pa_operation_get_state;
    decltype(&::pa_operation_set_state_callback) pa_operation_set_state_callback;
    decltype(&::pa_operation_unref) pa_operation_unref;
    decltype(&::pa_stream_connect_playback) pa_stream_connect_playback;
    decltype(&::pa_stream_connect_record) pa_stream_connect_record;
    decltype(&::pa_stream_disconnect) pa_stream_disconnect;
    decltype(&::pa_stream_drop) pa_stream_drop;
    decltype(&::pa_stream_get_context) pa_stream_get_context;
    decltype(&::pa_stream_get_device_name) pa_stream_get_device_name;
    decltype(&::pa_stream_get_state) pa_stream_get_state;
    decltype(&::pa_stream_new) pa_stream_new;
    decltype(&::pa_stream_peek) pa_stream_peek;
    decltype(&::pa_stream_readable_size) pa_stream_readable_size;
    decltype(&::pa_stream_set_state_callback) pa_stream_set_state_callback;
    decltype(&::pa_stream_unref) pa_stream_unref;
    decltype(&::pa_stream_writable_size) pa_stream_writable_size;
    decltype(&::pa_stream_write) pa_stream_write;
    decltype(&::pa_strerror) pa_strerror;
    decltype(&::pa_threaded_mainloop_free) pa_threaded_mainloop_free;
    decltype(&::pa_threaded_mainloop_get_api) pa_threaded_mainloop_get_api;
    decltype(&::pa_threaded_mainloop_lock) pa_threaded_mainloop_lock;
    decltype(&::pa_threaded_mainloop_new) pa_threaded_mainloop_new;
    decltype(&::pa_threaded_mainloop_set_name) pa_threaded_mainloop_set_name;
    decltype(&::pa_threaded_mainloop_signal) pa_threaded_mainloop_signal;
    decltype(&::pa_threaded_mainloop_start) pa_threaded_mainloop_start;
    decltype(&::pa_threaded_mainloop_stop) pa_threaded_mainloop_stop;
    decltype(&::pa_threaded_mainloop_unlock) pa_threaded_mainloop_unlock;
    decltype(&::pa_threaded_mainloop_wait) pa_threaded_mainloop_wait;
    decltype(&::pa_usec_to_bytes) pa_usec_to_bytes;
};

// Opens the library of the major version these headers describe, once for
// the process (later calls return the first outcome).
base::Result<const Libpulse*> OpenLibpulse();

// The opened functions, for code that only runs once OpenLibpulse has
// succeeded (anything holding a libpulse object).
const Libpulse& Pa();

}  // namespace sound
