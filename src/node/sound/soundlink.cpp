/*
 * Keeps one host's sound playing by calling ReceiveAudio again and again on a background thread.
 * Start makes the first dial on the caller's thread and hands the connection to loop, which does
 * the later dials itself. A run's Done is both its stop signal and its identity: the run is
 * current only while done_ points to that object, and loop compares the two before it registers a
 * connection and after each stream. mu_ is not held during dials, reception or pauses, so Stop can
 * get in meanwhile.
 */
#include "node/sound/soundlink.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <string>

#include "base/log.h"

namespace node {

// Room for the first error of a run; later ones are dropped, so the run
// never waits for Start.
struct SoundLink::outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Error> err;

    void Put(const base::Error& e) {
        std::lock_guard lock(mu);
        if (err) return;
        err = e;
        cv.notify_all();
    }
    // Comes back empty when the time runs out without a failure, which Start takes as success. An
    // error put before the wait began is found at once.
    std::optional<base::Error> WaitFor(std::chrono::nanoseconds d) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, d, [this] { return err.has_value(); });
        return err;
    }
};

SoundLink::SoundLink(OpenPlayerFunc openPlayer, SoundLinkTimes times)
    : openPlayer_(std::move(openPlayer)), times_(times) {}

// The runs use this object's members, so they are joined before those go. A dial under way is not
// interrupted here; its end is waited for.
SoundLink::~SoundLink() {
    Stop();
    runs_.Wait();
}

base::Status SoundLink::Start(bool far, SoundDial dial) {
    Stop();
    auto done = std::make_shared<base::Done>();
    {
        std::lock_guard lock(mu_);
        // Published before the dial, so that a Stop during it has something to clear; loop then
        // sees the mismatch and closes the new connection.
        done_ = done;
    }
    auto first = dial();
    if (!first) {
        finish(done);
        return base::Fail(first.error());
    }
    auto slot = std::make_shared<outcome>();
    // Shared, because Stop closes it from another thread while loop is reading from it.
    std::shared_ptr<base::Conn> conn(std::move(*first));
    runs_.Go([this, far, dial = std::move(dial), conn, done, slot] {
        loop(far, dial, conn, done, slot);
    });
    if (auto err = slot->WaitFor(times_.FirstOutcome)) return base::Fail(*err);
    return {};
}

// The pointers are taken under the lock but used after it, since a run asking for its volume or
// winding down needs the same lock. A second call finds both empty.
void SoundLink::Stop() {
    std::shared_ptr<base::Done> done;
    std::shared_ptr<base::Conn> conn;
    {
        std::lock_guard lock(mu_);
        done = std::exchange(done_, nullptr);
        conn = std::exchange(conn_, nullptr);
    }
    if (done) done->Raise();
    if (conn) conn->Close();
}

void SoundLink::finish(const std::shared_ptr<base::Done>& done) {
    {
        std::lock_guard lock(mu_);
        // Another Start may have put its own signal here during the failed dial; that one must
        // stay.
        if (done_ == done) done_.reset();
    }
    done->Raise();
}

bool SoundLink::wait(std::chrono::nanoseconds d, const base::Done& done) const {
    if (times_.Wait) return times_.Wait(d, done);
    return !done.WaitFor(d);
}

void SoundLink::loop(bool far, const SoundDial& dial, std::shared_ptr<base::Conn> conn,
                     const std::shared_ptr<base::Done>& done,
                     const std::shared_ptr<outcome>& slot) {
    // Full volume while this run is the link's, silence from the next chunk
    // on once it is stopped or replaced, even before its connection closes.
    const std::function<int()> volume = [this, done] {
        std::lock_guard lock(mu_);
        return done_ == done ? 100 : 0;
    };
    auto pause = times_.RetryFirst;
    std::string logged;
    for (;;) {
        // The first turn uses the connection from Start; later turns arrive here with none.
        if (!conn) {
            auto c = dial();
            if (!c) {
                // Failed dials are not logged: the host may simply be away.
                slot->Put(c.error());
                if (!wait(pause, *done)) return;
                pause = std::min(2 * pause, times_.RetryMax);
                continue;
            }
            conn = std::move(*c);
        }
        {
            std::lock_guard lock(mu_);
            // Check and registration share one lock: a Stop either comes earlier and is noticed
            // here, or comes later and finds conn_ to close.
            if (done_ != done) {
                conn->Close();
                return;
            }
            conn_ = conn;
        }
        const auto started = std::chrono::steady_clock::now();
        const base::Error err = ReceiveAudio(*conn, volume, far, openPlayer_, times_.Receive);
        conn->Close();
        {
            std::lock_guard lock(mu_);
            // The failure of a stopped run is only the echo of its closed connection, so it is
            // neither reported nor logged.
            if (done_ != done) return;
            conn_.reset();
        }
        slot->Put(err);
        // The same failure repeated at each retry is logged once, until a long stream clears the
        // memory of it.
        if (err.Message() != logged) {
            base::Logf("Звук: приём прервался (%v)", err);
            logged = err.Message();
        }
        const bool ranLong = std::chrono::steady_clock::now() - started > times_.ResetAfter;
        // Short streams pause 2, 4, 8, 16, 32, then 60 s. After one of over 30 s the next pause is
        // 2 s again, and the one after it 4 s.
        if (ranLong) pause = times_.RetryFirst;
        if (!wait(pause, *done)) return;
        if (ranLong) logged.clear();
        pause = std::min(2 * pause, times_.RetryMax);
        conn.reset();
    }
}

}  // namespace node
