// A one-shot timer on a PulseAudio loop, so that a wait on that loop ends by
// a deadline even when the server stays silent (libpulse's own limit for an
// unanswered request is far longer). Private to src/sound (it includes
// PulseAudio's headers). Made, polled and dropped by whoever runs the loop
// or holds its lock.
#pragma once

#include <functional>

#include "node/clock.h"
#include "sound/libpulse.h"

namespace sound {

class Alarm {
  public:
    // No deadline (Time::max()): never rings. ring runs on the loop when the
    // deadline comes (to wake a waiter of a threaded loop).
    Alarm(pa_mainloop_api* api, node::Time deadline, std::function<void()> ring = {});
    ~Alarm();
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    // The deadline has passed.
    bool Over() const;

  private:
    static void onTime(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                       void* self);

    pa_mainloop_api* const api_;
    const node::Time deadline_;
    const std::function<void()> ring_;
    pa_time_event* event_ = nullptr;
    bool rang_ = false;
};

}  // namespace sound
