// The process's shared connection to the sound server: a threaded main loop
// and a context on it, for the mixer's calls and for news of the default
// sink. The sound itself (capture and playback) runs on connections of its
// own that their users drain (drained.h). Private to src/sound (it includes
// PulseAudio's headers).
//
// Everything that touches a PulseAudio object holds the loop's lock (Lock);
// the loop's callbacks run on its own thread with the lock held.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/error.h"

namespace sound {

class Pulse {
  public:
    // The one instance, its loop started on first use.
    static Pulse& Get();
    ~Pulse();
    Pulse(const Pulse&) = delete;
    Pulse& operator=(const Pulse&) = delete;

    // Holds the loop's lock for its scope.
    class Lock {
      public:
        explicit Lock(Pulse& p) : p_(p) { pa_threaded_mainloop_lock(p_.loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(p_.loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        Pulse& p_;
    };

    // With the lock held: a ready context, connecting anew when there is
    // none or the last one failed (the server went away). The server is the
    // one the environment names (PULSE_SERVER), else the user's own.
    base::Result<pa_context*> Context();
    // With the lock held: waits for a signal from a callback.
    void Wait() { pa_threaded_mainloop_wait(loop_); }
    // From a callback: wakes Wait.
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
    // With the lock held: waits until op has finished (or was cancelled, as
    // when the server goes away), then releases it. False when op is null
    // or did not finish.
    bool Await(pa_operation* op);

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
    Pulse();
    static void onState(pa_context* c, void* self);
    static void onEvent(pa_context* c, pa_subscription_event_type_t t, std::uint32_t idx,
                        void* self);
    static void onServerInfo(pa_context* c, const pa_server_info* info, void* self);
    void dropContext();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    std::string defaultSink_;
    int nextListener_ = 0;
    std::map<int, std::function<void(const std::string&)>> listeners_;
};

// The server's text for an error code.
std::string PulseErrorText(int code);

}  // namespace sound
