// A connection to the sound server of its own, on a plain loop without a
// thread: its owner drains it when it wants the server's news. The server
// forwards every block its sink renders, and another client asking for small
// fragments makes those blocks about a millisecond long; a loop thread would
// wake for each one, while an owner that drains at its own pace takes the
// same sound in a few batches. Private to src/sound; not locked (one thread
// at a time).
#pragma once

#include <string>

#include "base/error.h"
#include "node/clock.h"
#include "sound/libpulse.h"

namespace sound {

class DrainedConnection {
  public:
    DrainedConnection();
    ~DrainedConnection();
    DrainedConnection(const DrainedConnection&) = delete;
    DrainedConnection& operator=(const DrainedConnection&) = delete;

    // Connects to the server the environment names (PULSE_SERVER), else the
    // user's own, and waits until the connection is ready. Fails with
    // "звуковой сервер PulseAudio недоступен: ..." without a server, and
    // with an error tagged base::kTimeout when the server has not answered
    // by the deadline. Called once.
    base::Status Connect(node::Time deadline = node::Time::max());
    // The connection's context once connected.
    pa_context* Context() const { return ctx_; }
    // The loop's interface, for timers on it.
    pa_mainloop_api* Api() const;
    // Runs the callbacks of everything that has arrived, without waiting.
    void Drain();
    // Waits for the next event and runs its callbacks; false when the loop
    // cannot go on.
    bool WaitOnce();
    // The text of the connection's last error.
    std::string LastError() const;
    // The server's code of the connection's last error; 0 when none.
    int LastCode() const;

  private:
    std::string unloaded_;  // why libpulse did not load
    pa_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

}  // namespace sound
