/*
 * Loads libpulse at run time and fills one process-wide table with its functions. The rest of the
 * sound code reaches them through Pa(), so OpenLibpulse has to succeed before the first such call.
 */
#include "sound/libpulse.h"

#include "base/dynlib.h"
#include "base/format.h"

namespace sound {
namespace {

// The soname of the interface compiled against.
constexpr const char* kLibpulse = "libpulse.so.0";

// Static storage makes each pointer null until open() runs. Pa() returns the table without
// checking it.
Libpulse table;

base::Result<const Libpulse*> open() {
    auto lib = base::OpenLibrary(kLibpulse);
    if (!lib) return base::Fail(lib.error());
    base::Symbols take;
// One name serves as both the symbol looked up and the field filled. A new function therefore
// needs a field in Libpulse and a line here; a field without a line would stay null and crash at
// its first call.
#define ZM_PA(f) take.Take(*lib, #f, table.f)
    ZM_PA(pa_context_connect);
    ZM_PA(pa_context_disconnect);
    ZM_PA(pa_context_errno);
    ZM_PA(pa_context_get_server_info);
    ZM_PA(pa_context_get_sink_info_by_name);
    ZM_PA(pa_context_get_state);
    ZM_PA(pa_context_new);
    ZM_PA(pa_context_set_sink_mute_by_name);
    ZM_PA(pa_context_set_sink_volume_by_name);
    ZM_PA(pa_context_set_state_callback);
    ZM_PA(pa_context_set_subscribe_callback);
    ZM_PA(pa_context_subscribe);
    ZM_PA(pa_context_unref);
    ZM_PA(pa_cvolume_avg);
    ZM_PA(pa_cvolume_set);
    ZM_PA(pa_mainloop_free);
    ZM_PA(pa_mainloop_get_api);
    ZM_PA(pa_mainloop_iterate);
    ZM_PA(pa_mainloop_new);
    ZM_PA(pa_operation_get_state);
    ZM_PA(pa_operation_set_state_callback);
    ZM_PA(pa_operation_unref);
    ZM_PA(pa_stream_connect_playback);
    ZM_PA(pa_stream_connect_record);
    ZM_PA(pa_stream_disconnect);
    ZM_PA(pa_stream_drop);
    ZM_PA(pa_stream_get_context);
    ZM_PA(pa_stream_get_device_name);
    ZM_PA(pa_stream_get_state);
    ZM_PA(pa_stream_new);
    ZM_PA(pa_stream_peek);
    ZM_PA(pa_stream_readable_size);
    ZM_PA(pa_stream_set_state_callback);
    ZM_PA(pa_stream_unref);
    ZM_PA(pa_stream_writable_size);
    ZM_PA(pa_stream_write);
    ZM_PA(pa_strerror);
    ZM_PA(pa_threaded_mainloop_free);
    ZM_PA(pa_threaded_mainloop_get_api);
    ZM_PA(pa_threaded_mainloop_lock);
    ZM_PA(pa_threaded_mainloop_new);
    ZM_PA(pa_threaded_mainloop_set_name);
    ZM_PA(pa_threaded_mainloop_signal);
    ZM_PA(pa_threaded_mainloop_start);
    ZM_PA(pa_threaded_mainloop_stop);
    ZM_PA(pa_threaded_mainloop_unlock);
    ZM_PA(pa_threaded_mainloop_wait);
    ZM_PA(pa_usec_to_bytes);
#undef ZM_PA
    // Checked once after all the lookups, so a single error can name everything that is absent.
    if (!take.Missing().empty())
        return base::Fail(base::Format("в %s нет функций: %s", kLibpulse, take.Missing()));
    return &table;
}

}  // namespace

base::Result<const Libpulse*> OpenLibpulse() {
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait for it. A failure is kept too, so a library installed later is not noticed until
    // the process restarts.
    static const base::Result<const Libpulse*> opened = open();
    return opened;
}

const Libpulse& Pa() {
    return table;
}

}  // namespace sound
