// The viewer's sound link: keeps the host's sound playing for a remote-control
// session. It dials the host's sound service, runs the receiver, and when the
// stream ends dials again after a pause of 2 s doubling to 60 s (back to 2 s
// after a stream that ran over 30 s), until stopped. A link plays one host at
// a time: starting it again stops what it played before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/dial/link.h"
#include "node/sound/device.h"
#include "node/sound/receive.h"
#include "node/tasks.h"

namespace node {

// Opens a new authenticated connection to the host's sound service.
using SoundDial = std::function<base::Result<std::unique_ptr<base::Conn>>()>;

// The link's waits; tests shorten them.
struct SoundLinkTimes {
    std::chrono::nanoseconds FirstOutcome = std::chrono::milliseconds(1500);
    std::chrono::nanoseconds RetryFirst = std::chrono::seconds(2);
    std::chrono::nanoseconds RetryMax = std::chrono::seconds(60);
    std::chrono::nanoseconds ResetAfter = std::chrono::seconds(30);  // a stream this long resets
    ReceiveTimes Receive{};
    // Waits out a pause: true when it ran out, false when done was raised
    // first. Empty: a real wait; tests record the pauses instead.
    std::function<bool(std::chrono::nanoseconds pause, const base::Done& done)> Wait{};
};

// Start and Stop may come from any thread; each run has a thread of its own,
// joined by the destructor (which stops the link).
class SoundLink {
  public:
    explicit SoundLink(OpenPlayerFunc openPlayer, SoundLinkTimes times = {});
    ~SoundLink();
    SoundLink(const SoundLink&) = delete;
    SoundLink& operator=(const SoundLink&) = delete;

    // Stops what runs, dials the host with dial (the dial and handshake
    // block) and waits at most FirstOutcome for the stream's first failure.
    // far is true for a host outside the local network. A dial failure is
    // returned and leaves the link stopped; a later failure is returned too,
    // but the link keeps trying.
    base::Status Start(bool far, SoundDial dial);
    // Stops the current run: its connection closes at once and its player
    // falls silent. Safe when nothing runs.
    void Stop();

  private:
    struct outcome;
    void loop(bool far, const SoundDial& dial, std::shared_ptr<base::Conn> conn,
              const std::shared_ptr<base::Done>& done, const std::shared_ptr<outcome>& slot);
    void finish(const std::shared_ptr<base::Done>& done);
    bool wait(std::chrono::nanoseconds d, const base::Done& done) const;

    const OpenPlayerFunc openPlayer_;
    const SoundLinkTimes times_;

    std::mutex mu_;                     // guards the two members below
    std::shared_ptr<base::Done> done_;  // the current run's stop signal
    std::shared_ptr<base::Conn> conn_;  // the current run's connection

    TaskGroup runs_;
};

}  // namespace node
