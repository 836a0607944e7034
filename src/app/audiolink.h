// The viewer's sound link: keeps the host's sound playing for a remote-control
// session. It dials the host's sound service, runs the receiver, and when the
// stream ends dials again after a pause of 2 s doubling to 60 s (back to 2 s
// after a stream that ran over 30 s), until stopped. One link serves the
// process: starting it for one computer stops what it played before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/remote.h"
#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/link.h"
#include "node/sound/device.h"
#include "node/sound/receive.h"
#include "node/tasks.h"

namespace app {

// Opens a new authenticated connection to the host's sound service.
using AudioDial = std::function<base::Result<std::unique_ptr<base::Conn>>()>;

// The link's waits; tests shorten them.
struct AudioLinkTimes {
    std::chrono::nanoseconds FirstOutcome = std::chrono::milliseconds(1500);
    std::chrono::nanoseconds RetryFirst = std::chrono::seconds(2);
    std::chrono::nanoseconds RetryMax = std::chrono::seconds(60);
    std::chrono::nanoseconds ResetAfter = std::chrono::seconds(30);  // a stream this long resets
    node::ReceiveTimes Receive{};
    // Waits out a pause: true when it ran out, false when done was raised
    // first. Empty: a real wait; tests record the pauses instead.
    std::function<bool(std::chrono::nanoseconds pause, const base::Done& done)> Wait{};
};

// Start and Stop may come from any thread; each run has a thread of its own,
// joined by the destructor (which stops the link).
class audioLink final : public soundLink {
  public:
    explicit audioLink(node::OpenPlayerFunc openPlayer, AudioLinkTimes times = {});
    ~audioLink() override;
    audioLink(const audioLink&) = delete;
    audioLink& operator=(const audioLink&) = delete;

    // Stops what runs, dials conn's host (the dial and handshake block) and
    // waits at most FirstOutcome for the stream's first failure. A dial
    // failure is returned and leaves the link stopped; a later failure is
    // returned too, but the link keeps trying.
    base::Status Start(Conn& conn, std::shared_ptr<node::Link> link) override;
    // The same with the route and dialler given directly.
    base::Status StartWith(const node::LinkRoute& route, AudioDial dial);
    // Stops the current run: its connection closes at once and its player
    // falls silent. Safe when nothing runs.
    void Stop() override;

  private:
    struct outcome;
    void loop(bool far, const AudioDial& dial, std::shared_ptr<base::Conn> conn,
              const std::shared_ptr<base::Done>& done, const std::shared_ptr<outcome>& slot);
    void finish(const std::shared_ptr<base::Done>& done);
    bool wait(std::chrono::nanoseconds d, const base::Done& done) const;

    const node::OpenPlayerFunc openPlayer_;
    const AudioLinkTimes times_;

    std::mutex mu_;                     // guards the two members below
    std::shared_ptr<base::Done> done_;  // the current run's stop signal
    std::shared_ptr<base::Conn> conn_;  // the current run's connection

    node::TaskGroup runs_;
};

}  // namespace app

namespace app {

// The process's one sound link, made at its first use with the PulseAudio
// player; every remote-control window switches sound through it.
std::shared_ptr<soundLink> remoteSound();

}  // namespace app
