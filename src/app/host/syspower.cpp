#include "app/host/syspower.h"

#include <utility>

namespace app {

std::uint32_t quitReason(std::uint32_t system, bool sessionEnding) {
    if (system != 0) return system;
    return sessionEnding ? fourCC("logo") : 0;
}

std::optional<std::string_view> quitWord(std::uint32_t reason) {
    if (reason == 0) return std::nullopt;
    if (reason == fourCC("logo") || reason == fourCC("rlgo")) return "logoff";
    if (reason == fourCC("rest") || reason == fourCC("rrst")) return "restart";
    if (reason == fourCC("shut") || reason == fourCC("rsdn")) return "shutdown";
    return "unknown";
}

SysPower::SysPower(PowerAnnouncer& to, Options opts) : opts_(std::move(opts)), to_(&to) {
    if (!opts_.Timers) opts_.Timers = std::make_shared<base::Timers>(base::Timers::AtEnd::Drop);
}

SysPower::~SysPower() {
    detach();
    // The timers' thread (if ours) ends before the members its actions use.
    opts_.Timers.reset();
}

void SysPower::detach() {
    {
        std::lock_guard lock(mu_);
        stopTimers();
    }
    std::lock_guard lock(toMu_);
    to_ = nullptr;
}

void SysPower::stopTimers() {
    std::exchange(pending_, {}).Stop();
    std::exchange(stale_, {}).Stop();
}

void SysPower::willPowerOff() {
    std::lock_guard lock(mu_);
    said_ = false;
    stopTimers();
    // A quit with a reason within the wait announces its own word instead.
    pending_ = opts_.Timers->After(opts_.WaitReason, [this] { announce("unknown"); });
}

bool SysPower::systemQuit(std::uint32_t reason) {
    const auto word = quitWord(reason);
    if (!word) return false;
    announce(*word);
    return true;
}

void SysPower::willSleep() {
    {
        std::lock_guard lock(mu_);
        stopTimers();
    }
    // The sleep notice stands until the wake: no withdrawal is armed.
    push("sleep");
}

void SysPower::didWake() {
    {
        std::lock_guard lock(mu_);
        stopTimers();
        said_ = false;
    }
    clear();
}

void SysPower::announce(std::string_view word) {
    {
        std::lock_guard lock(mu_);
        // One announcement per event: a second source of it adds nothing.
        if (said_) return;
        said_ = true;
        stopTimers();
        stale_ = opts_.Timers->After(opts_.GiveUp, [this] { forget(); });
    }
    push(word);
}

void SysPower::forget() {
    {
        std::lock_guard lock(mu_);
        said_ = false;
        // The timer running this: forgotten, not stopped.
        stale_ = {};
    }
    clear();
}

// The pushes run outside mu_: a slow viewer never holds up the events.
void SysPower::push(std::string_view word) {
    {
        std::lock_guard lock(toMu_);
        if (to_ == nullptr) return;
        to_->AnnouncePower(word, "local", true);
    }
    if (opts_.Told) opts_.Told();
}

void SysPower::clear() {
    std::lock_guard lock(toMu_);
    if (to_ != nullptr) to_->ForgetPower();
}

void PowerEvents::Set(std::shared_ptr<SysPower> p) {
    std::shared_ptr<SysPower> old;
    {
        std::lock_guard lock(mu_);
        old = std::exchange(current_, std::move(p));
    }
    // old (if last) ends outside the lock: its timers join.
}

std::shared_ptr<SysPower> PowerEvents::Current() const {
    std::lock_guard lock(mu_);
    return current_;
}

bool PowerEvents::Event(SysPowerKind kind, std::uint32_t reason) {
    const auto p = Current();
    if (kind == kSystemQuit) {
        // Without host mode a system quit is still told from an ordinary one.
        if (!p) return reason != 0;
        return p->systemQuit(reason);
    }
    if (!p) return false;
    switch (kind) {
        case kWillPowerOff:
            p->willPowerOff();
            break;
        case kWillSleep:
            p->willSleep();
            break;
        case kDidWake:
            p->didWake();
            break;
        default:
            break;
    }
    return false;
}

std::shared_ptr<SysPower> watchSysPower(PowerEvents& events, PowerAnnouncer& to,
                                        const std::function<void()>& observe,
                                        std::function<void()> told) {
    SysPower::Options o;
    o.Told = std::move(told);
    auto p = std::make_shared<SysPower>(to, std::move(o));
    events.Set(p);
    if (observe) observe();
    return p;
}

}  // namespace app
