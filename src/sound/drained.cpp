/*
 * Holds one client connection to the sound server on a loop that runs only when its owner calls
 * in. The constructor loads libpulse and makes the loop, Connect adds the context and turns the
 * loop until it is ready, and afterwards Drain or WaitOnce run the callbacks on the caller's own
 * thread.
 */
#include "sound/drained.h"

#include "base/format.h"
#include "sound/alarm.h"
#include "sound/libpulse.h"
#include "sound/pulse.h"

namespace sound {

DrainedConnection::DrainedConnection() {
    // A constructor returns no status, so the reason is kept for Connect to report. Both pointers
    // stay null then, and the destructor calls nothing in libpulse.
    if (const auto lib = OpenLibpulse(); !lib) {
        unloaded_ = lib.error().Message();
        return;
    }
    loop_ = Pa().pa_mainloop_new();
}

DrainedConnection::~DrainedConnection() {
    // The context works through the loop's interface, so it goes before the loop is freed.
    if (ctx_ != nullptr) {
        Pa().pa_context_disconnect(ctx_);
        Pa().pa_context_unref(ctx_);
    }
    if (loop_ != nullptr) Pa().pa_mainloop_free(loop_);
}

base::Status DrainedConnection::Connect(node::Time deadline) {
    const auto unavailable = [](const std::string& why) {
        return base::Fail(base::Format("звуковой сервер PulseAudio недоступен: %s", why));
    };
    if (!unloaded_.empty()) return unavailable(unloaded_);
    if (loop_ == nullptr) return unavailable("не создать цикл событий");
    ctx_ = Pa().pa_context_new(Pa().pa_mainloop_get_api(loop_), "Zelmoran");
    if (ctx_ == nullptr) return unavailable("не создать контекст");
    if (Pa().pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return unavailable(LastError());
    }
    // WaitOnce blocks with no limit of its own, so the deadline is given to an alarm on this same
    // loop and checked after each wake.
    const Alarm alarm(Api(), deadline);
    for (;;) {
        const pa_context_state_t st = Pa().pa_context_get_state(ctx_);
        if (st == PA_CONTEXT_READY) return {};
        if (!PA_CONTEXT_IS_GOOD(st)) return unavailable(LastError());
        if (alarm.Over()) {
            return base::Fail(
                base::Error("звуковой сервер не ответил вовремя").WithTag(base::kTimeout));
        }
        if (!WaitOnce()) return unavailable(LastError());
    }
}

pa_mainloop_api* DrainedConnection::Api() const {
    return loop_ != nullptr ? Pa().pa_mainloop_get_api(loop_) : nullptr;
}

void DrainedConnection::Drain() {
    // Each pass runs what one poll found ready; sound arrives far slower
    // than it is taken, so the passes soon find nothing.
    while (Pa().pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

bool DrainedConnection::WaitOnce() {
    return Pa().pa_mainloop_iterate(loop_, 1, nullptr) >= 0;
}

int DrainedConnection::LastCode() const {
    return ctx_ != nullptr ? Pa().pa_context_errno(ctx_) : 0;
}

std::string DrainedConnection::LastError() const {
    return ctx_ != nullptr ? PulseErrorText(Pa().pa_context_errno(ctx_)) : "нет связи";
}

}  // namespace sound
