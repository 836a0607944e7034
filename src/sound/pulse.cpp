/*
 * Keeps one PulseAudio context on a threaded main loop and turns its asynchronous answers into
 * blocking calls. Context connects on demand and sleeps in Wait; callbacks on the loop's thread
 * call Signal, and the sleeper then checks the state again. Once connected, it subscribes to
 * server and sink events; such an event requests the server info, whose answer updates the default
 * sink and tells the listeners. A caller takes a Lock first, because that is what runs start, and
 * only then calls Context or Await.
 */
#include "sound/pulse.h"

#include "base/format.h"
#include "sound/alarm.h"

namespace sound {

Pulse& Pulse::Get() {
    static Pulse p;
    return p;
}

void Pulse::start() {
    // The flag is spent even when the lambda returns early, so a failed start is not tried again:
    // loop_ stays null and Context keeps reporting unavailable_.
    std::call_once(started_, [this] {
        const auto lib = OpenLibpulse();
        if (!lib) {
            unavailable_ = lib.error().Message();
            return;
        }
        loop_ = Pa().pa_threaded_mainloop_new();
        if (loop_ == nullptr) {
            unavailable_ = "не создать цикл событий";
            return;
        }
        Pa().pa_threaded_mainloop_set_name(loop_, "zm-pulse");
        Pa().pa_threaded_mainloop_start(loop_);
    });
}

Pulse::~Pulse() {
    // Leaving here also keeps the Lock below from running start and opening the library at process
    // exit.
    if (loop_ == nullptr) return;
    {
        Lock lock(*this);
        dropContext();
    }
    // Stopping waits for the loop's thread to end, and that thread needs the lock, so the lock is
    // released first.
    Pa().pa_threaded_mainloop_stop(loop_);
    Pa().pa_threaded_mainloop_free(loop_);
}

std::string PulseErrorText(int code) {
    const char* s = Pa().pa_strerror(code);
    return s != nullptr ? s : "?";
}

std::string Pulse::LastError() {
    return ctx_ != nullptr ? PulseErrorText(Pa().pa_context_errno(ctx_)) : "нет связи";
}

void Pulse::dropContext() {
    if (ctx_ == nullptr) return;
    // The callbacks go first, since disconnecting changes the state and would call back into an
    // object that is letting the context go.
    Pa().pa_context_set_state_callback(ctx_, nullptr, nullptr);
    Pa().pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    Pa().pa_context_disconnect(ctx_);
    Pa().pa_context_unref(ctx_);
    ctx_ = nullptr;
}

void Pulse::onState(pa_context*, void* self) {
    static_cast<Pulse*>(self)->Signal();
}

void Pulse::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* p = static_cast<Pulse*>(self);
    // A failed request answers with null; the last known sink name then stays.
    if (info == nullptr) return;
    const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    // Sink events also come for changes that leave the default alone, so most answers may end
    // here.
    if (sink == p->defaultSink_) return;
    p->defaultSink_ = sink;
    // A copy: a listener may remove itself.
    const auto listeners = p->listeners_;
    for (const auto& [id, fn] : listeners)
        fn(sink);
}

void Pulse::onEvent(pa_context* c, pa_subscription_event_type_t t, std::uint32_t, void* self) {
    // A new default sink is a change of the server; a removed sink may have
    // been the default one.
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER && facility != PA_SUBSCRIPTION_EVENT_SINK) return;
    // The reference is dropped at once and the answer arrives in onServerInfo. Waiting for it here
    // would block the very thread that has to deliver it.
    if (pa_operation* op = Pa().pa_context_get_server_info(c, &Pulse::onServerInfo, self)) {
        Pa().pa_operation_unref(op);
    }
}

base::Result<pa_context*> Pulse::Context(node::Time deadline) {
    if (loop_ == nullptr) {
        return base::Fail(base::Format("звуковой сервер PulseAudio недоступен: %s", unavailable_));
    }
    if (ctx_ != nullptr && Pa().pa_context_get_state(ctx_) == PA_CONTEXT_READY) return ctx_;
    dropContext();
    ctx_ = Pa().pa_context_new(Pa().pa_threaded_mainloop_get_api(loop_), "Zelmoran");
    if (ctx_ == nullptr) {
        return base::Fail("звуковой сервер PulseAudio недоступен: не создать контекст");
    }
    Pa().pa_context_set_state_callback(ctx_, &Pulse::onState, this);
    if (Pa().pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The text is read before dropContext, which clears ctx_ and would leave LastError only
        // "нет связи" to say.
        auto err = LastError();
        dropContext();
        return base::Fail(base::Format("звуковой сервер PulseAudio недоступен: %s", err));
    }
    {
        // Without this wake-up a silent server would leave the loop below asleep, as no state
        // callback would come.
        const Alarm alarm(Pa().pa_threaded_mainloop_get_api(loop_), deadline, [this] { Signal(); });
        for (;;) {
            // The state is looked at before the alarm, so a context that becomes ready right at
            // the deadline still counts.
            const pa_context_state_t st = Pa().pa_context_get_state(ctx_);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) {
                auto err = LastError();
                dropContext();
                return base::Fail(base::Format("звуковой сервер PulseAudio недоступен: %s", err));
            }
            if (alarm.Over()) {
                dropContext();
                return base::Fail(
                    base::Error("звуковой сервер не ответил вовремя").WithTag(base::kTimeout));
            }
            Wait();
        }
    }
    Pa().pa_context_set_subscribe_callback(ctx_, &Pulse::onEvent, this);
    const bool told =
        Await(
            Pa().pa_context_subscribe(ctx_,
                                      static_cast<pa_subscription_mask_t>(
                                          PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
                                      nullptr, nullptr),
            deadline) &&
        // The default sink as the new connection sees it; listeners hear of
        // it only when it differs from the one known before.
        Await(Pa().pa_context_get_server_info(ctx_, &Pulse::onServerInfo, this), deadline);
    // A subscription or query that fails before the deadline does not fail the call; it only
    // leaves the news missing. With the default deadline of Time::max() this branch is not taken.
    if (!told && node::SteadyNow() >= deadline) {
        dropContext();
        return base::Fail(
            base::Error("звуковой сервер не ответил вовремя").WithTag(base::kTimeout));
    }
    return ctx_;
}

namespace {
void signalDone(pa_operation*, void* self) {
    static_cast<Pulse*>(self)->Signal();
}
}  // namespace

bool Pulse::Await(pa_operation* op, node::Time deadline) {
    if (op == nullptr) return false;
    Pa().pa_operation_set_state_callback(op, &signalDone, this);
    {
        const Alarm alarm(Pa().pa_threaded_mainloop_get_api(loop_), deadline, [this] { Signal(); });
        // The lock is held from the state check until Wait gives it up, so an operation cannot
        // finish unnoticed in between.
        while (Pa().pa_operation_get_state(op) == PA_OPERATION_RUNNING && !alarm.Over())
            Wait();
    }
    const bool done = Pa().pa_operation_get_state(op) == PA_OPERATION_DONE;
    // After a timeout the operation may still be running, so its callback is removed before our
    // reference goes.
    Pa().pa_operation_set_state_callback(op, nullptr, nullptr);
    Pa().pa_operation_unref(op);
    return done;
}

int Pulse::Listen(std::function<void(const std::string& sink)> fn) {
    // Handles count up from 1 and are not reused after Unlisten.
    const int id = ++nextListener_;
    listeners_.emplace(id, std::move(fn));
    return id;
}

void Pulse::Unlisten(int id) {
    listeners_.erase(id);
}

}  // namespace sound
