/*
 * Retries a lost control connection with growing pauses until it is restored, the session closes,
 * or the power state says to park. Power notices feed power_, which regain() consults before the
 * first wait and again before each attempt. mu_ guards power_ and parked_ and is released during
 * waits and connection attempts, so notices can arrive meanwhile.
 */
#include "app/remote/reconnector.h"

#include <algorithm>

#include "base/log.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"

namespace app {

reconnector::reconnector(remoteStatus& status, const base::Done& closing, node::Clock now,
                         std::function<void(std::chrono::nanoseconds)> sleep, RetryTimes times)
    : status_(status),
      closing_(closing),
      now_(std::move(now)),
      sleep_(std::move(sleep)),
      times_(times) {}

void reconnector::powerNotice(const node::Notice& n) {
    std::lock_guard lock(mu_);
    power_.Note(n.What, n.By, now_());
}

std::string reconnector::why() const {
    std::lock_guard lock(mu_);
    return power_.Why();
}

bool reconnector::parked() const {
    std::lock_guard lock(mu_);
    return parked_;
}

std::string reconnector::park() {
    std::lock_guard lock(mu_);
    parked_ = true;
    return power_.Why();
}

reconnector::outcome reconnector::regain(node::HostConn& conn, screenUI& ui) {
    node::PowerMode mode;
    std::string text;
    {
        // Mode and text are read under one lock, so both reflect the same notice.
        std::lock_guard lock(mu_);
        mode = power_.Lost(now_());
        text = power_.Why().empty() ? lang::T("remote.control.lost") : powerDownText(power_.Why());
    }
    if (mode == node::PowerMode::Park) return outcome::park;
    status_.setNote(ui, text, true);

    for (int n = 0;;) {
        if (!waitBeforeRetry(n)) return outcome::closing;
        {
            // Asked again after the wait, because a notice received meanwhile may call for
            // parking.
            std::lock_guard lock(mu_);
            mode = power_.Retry(now_());
        }
        if (mode == node::PowerMode::Park) return outcome::park;
        if (auto r = conn.Reconnect(); !r) {
            base::Logf("Пульт: восстановить не вышло: %v", r.error().Message());
            ++n;
            continue;
        }
        {
            std::lock_guard lock(mu_);
            power_.Reset();
        }
        base::LogLine("Пульт: управление восстановлено");
        status_.say(ui, lang::T("remote.control.restored"), false);
        return outcome::restored;
    }
}

bool reconnector::waitBeforeRetry(int n) {
    // The pause grows by one Step per failure up to MaxSteps: with a Step of 2 s and MaxSteps of 3
    // it runs 2, 4, 6, 6 s.
    const auto deadline = now_() + std::min(n + 1, times_.MaxSteps) * times_.Step;
    for (auto now = now_(); now < deadline; now = now_()) {
        if (closing_.Raised()) return false;
        // Sleeps at most Poll at a time so that closing is noticed early, and never past the
        // deadline.
        sleep_(std::min<std::chrono::nanoseconds>(times_.Poll, deadline - now));
    }
    return !closing_.Raised();
}

}  // namespace app
