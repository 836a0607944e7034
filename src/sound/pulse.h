// The process's shared connection to the sound server: a threaded main loop
// and a context on it, for the mixer's calls and for news of the default
// sink. The sound itself (capture and playback) runs on connections of its
// own that their users drain (drained.h). Private to src/sound (it includes
// PulseAudio's headers).
//
// Everything that touches a PulseAudio object holds the loop's lock (Lock);
// the loop's callbacks run on its own thread with the lock held. Without
// libpulse there is no loop: the lock holds nothing and Context fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "node/clock.h"
#include "sound/libpulse.h"

namespace sound {

class Pulse {
  public:
    // The one instance. Its library is opened and its loop started by the
    // first Lock, so that making it early costs the program's start nothing.
    static Pulse& Get();
    ~Pulse();
    Pulse(const Pulse&) = delete;
    Pulse& operator=(const Pulse&) = delete;

    // Holds the loop's lock for its scope.
    class Lock {
      public:
        explicit Lock(Pulse& p) : p_(p) {
            p_.start();
            if (p_.loop_ != nullptr) Pa().pa_threaded_mainloop_lock(p_.loop_);
        }
        ~Lock() {
            if (p_.loop_ != nullptr) Pa().pa_threaded_mainloop_unlock(p_.loop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        Pulse& p_;
    };

    // With the lock held: a ready context, connecting anew when there is
    // none or the last one failed (the server went away). The server is the
    // one the environment names (PULSE_SERVER), else the user's own. Without
    // a server: "звуковой сервер PulseAudio недоступен: ...". A server that
    // has not answered by the deadline: an error tagged base::kTimeout.
    base::Result<pa_context*> Context(node::Time deadline = node::Time::max());
    // With the lock held: waits for a signal from a callback.
    void Wait() { Pa().pa_threaded_mainloop_wait(loop_); }
    // From a callback: wakes Wait.
    void Signal() { Pa().pa_threaded_mainloop_signal(loop_, 0); }
    // With the lock held: waits until op has finished (or was cancelled, as
    // when the server goes away) or the deadline has passed, then releases
    // it. False when op is null or did not finish.
    bool Await(pa_operation* op, node::Time deadline = node::Time::max());

    // The server's default sink as last reported; empty before the first
    // connection. With the lock held.
    const std::string& DefaultSink() const { return defaultSink_; }

    // With the lock held: fn runs on the loop's thread, lock held, each time
    // the default sink changes, with the new name. Returns a handle for
    // Unlisten.
    int Listen(std::function<void(const std::string& sink)> fn);
    void Unlisten(int id);

    // The text of the context's last error.
    std::string LastError();

  private:
    Pulse() = default;
    // Once: opens the library and starts the loop.
    void start();
    static void onState(pa_context* c, void* self);
    static void onEvent(pa_context* c, pa_subscription_event_type_t t, std::uint32_t idx,
                        void* self);
    static void onServerInfo(pa_context* c, const pa_server_info* info, void* self);
    void dropContext();

    std::once_flag started_;
    std::string unavailable_;  // why there is no loop
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    std::string defaultSink_;
    int nextListener_ = 0;
    std::map<int, std::function<void(const std::string&)>> listeners_;
};

// The server's text for an error code.
std::string PulseErrorText(int code);

}  // namespace sound
