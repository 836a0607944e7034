/*
 * Spaces out the calls of run_: itemDone asks the gate, which answers now, after a wait, or not at
 * all, and both runs and waits are tasks that the destructor joins.
 */
#include "node/files/relister.h"

namespace node {

RelistGate::Kick RelistGate::kick(Time now) {
    if (Pending) return {};
    if (!Last) {
        Last = now;
        return {true, {}};
    }
    const auto elapsed = now - *Last;
    // With Every at 1 s and the last run at 0, an item at 300 ms schedules a run 700 ms later;
    // items until then add nothing.
    if (elapsed < Every) {
        Pending = true;
        return {false, Every - elapsed};
    }
    Last = now;
    return {true, {}};
}

void RelistGate::fired(Time now) {
    Pending = false;
    Last = now;
}

Relister::Relister(std::chrono::nanoseconds every, std::function<void()> run)
    : run_(std::move(run)) {
    gate_.Every = every;
}

Relister::~Relister() {
    // Without stop, Wait would sit out a pending delay.
    stop();
    tasks_.Wait();
}

void Relister::itemDone() {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    const RelistGate::Kick k = gate_.kick(SteadyNow());
    if (k.Now) {
        tasks_.Go(run_);
    } else if (k.Wait > std::chrono::nanoseconds::zero()) {
        tasks_.Go([this, wait = k.Wait] {
            {
                std::unique_lock l(mu_);
                // Checks stopped_ before sleeping too, so an earlier stop is not missed.
                if (cv_.wait_for(l, wait, [this] { return stopped_; })) return;
            }
            fired();
        });
    }
}

void Relister::fired() {
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        gate_.fired(SteadyNow());
    }
    // Called unlocked, so a slow run does not block itemDone or stop; stop does not interrupt it.
    run_();
}

void Relister::stop() {
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
}

}  // namespace node
