// The host's power announcer: when this computer goes to sleep, wakes, or is
// about to log out, restart or shut down, the viewers connected to it are
// told, so that they wait instead of reconnecting at once. The native side
// (the system bus watcher in app/ui) reports events to PowerEvents on the Qt
// thread; the two timers fire on a background thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/timers.h"

namespace app {

// Where announcements go: the command service.
class PowerAnnouncer {
  public:
    virtual ~PowerAnnouncer() = default;
    // Records the notice and pushes it to every viewer; returns how many
    // were told.
    virtual int AnnouncePower(std::string_view word, std::string_view source, bool pushAnyway) = 0;
    virtual void ForgetPower() = 0;
};

// A quit reason as four characters, high byte first ('shut' and the like).
constexpr std::uint32_t fourCC(const char (&c)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// The word announced for a quit reason: "logoff", "restart", "shutdown",
// "unknown" for a code outside those; nullopt for 0 (an ordinary quit).
std::optional<std::string_view> quitWord(std::uint32_t reason);

// The reason of a quit: the system's own (a restart or shutdown queued, the
// session closing), else a log-out when the session manager said the session
// ends; 0 for an ordinary quit.
std::uint32_t quitReason(std::uint32_t system, bool sessionEnding);

// Event kinds the native side reports.
enum SysPowerKind : int {
    kWillPowerOff = 1,  // reason 0
    kSystemQuit = 2,    // reason: the quit reason, never 0
    kWillSleep = 3,     // reason 0
    kDidWake = 4,       // reason 0
};

class SysPower {
  public:
    struct Options {
        std::chrono::nanoseconds WaitReason = std::chrono::seconds(2);  // power-off's wait
        std::chrono::nanoseconds GiveUp = std::chrono::seconds(60);     // an announcement stands
        // The timers of the two waits; null: timers of the announcer's own.
        std::shared_ptr<base::Timers> Timers;
        // Runs after each announcement has been pushed (on the announcing
        // thread), e.g. to let the system go on.
        std::function<void()> Told;
    };

    // to must stay valid until detach() returns or the announcer is gone.
    SysPower(PowerAnnouncer& to, Options opts);
    ~SysPower();
    SysPower(const SysPower&) = delete;
    SysPower& operator=(const SysPower&) = delete;

    void willPowerOff();
    // Announces the word of reason; false (and nothing done) for 0.
    bool systemQuit(std::uint32_t reason);
    void willSleep();
    void didWake();

    // Ends every timer and, once a push in progress has returned, cuts the
    // announcer off from its target: later events push nothing.
    void detach();

  private:
    void announce(std::string_view word);
    void forget();
    void stopTimers();  // mu_ held
    void push(std::string_view word);
    void clear();

    Options opts_;

    std::mutex mu_;
    base::Timer pending_;
    base::Timer stale_;
    bool said_ = false;

    // Held across each call into the target, so that detach waits for it.
    std::mutex toMu_;
    PowerAnnouncer* to_;
};

// The core side of the native observers: the announcer host mode runs now
// (none until it installs one). main makes one and hands it to host mode and
// the native watch, which it outlives. Safe from any thread.
class PowerEvents {
  public:
    void Set(std::shared_ptr<SysPower> p);
    std::shared_ptr<SysPower> Current() const;

    // An event, its reason as SysPowerKind says. kSystemQuit answers whether
    // the quit has a reason (a system logout, restart or shutdown), announcer
    // or not; the other kinds answer false.
    bool Event(SysPowerKind kind, std::uint32_t reason);

  private:
    mutable std::mutex mu_;
    std::shared_ptr<SysPower> current_;
};

// Builds the announcer for host mode's command service with the designed
// times and the system timers, makes it events' current one, and starts the
// native observation (observe; may be empty where there is none). told as in
// Options. Returns the announcer, for the caller to detach before to goes.
std::shared_ptr<SysPower> watchSysPower(PowerEvents& events, PowerAnnouncer& to,
                                        const std::function<void()>& observe,
                                        std::function<void()> told = {});

}  // namespace app
