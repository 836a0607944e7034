// The keycodes the keyboard map leaves empty, lent to keysyms it lacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace host {

// Chooses which spare keycode carries which keysym. A keysym keeps its
// keycode while it is pinned (held down) and otherwise until its keycode is
// the one used longest ago and another keysym needs a place. Not thread-safe.
//
// An X client reads the keyboard map only when it gets to a key event, so a
// keycode that was just typed must not carry another keysym before clients
// have read that event: a keycode is bound anew only rebindAfter after its
// last use.
class SpareKeys {
  public:
    using Clock = std::chrono::steady_clock;

    SpareKeys(std::vector<int> codes, std::chrono::milliseconds rebindAfter);

    struct Slot {
        int Code = 0;
        bool Bind = false;            // the keycode must be bound to the keysym first
        Clock::time_point NotBefore;  // and not before this time

        friend bool operator==(const Slot&, const Slot&) = default;
    };

    // The keycode for keysym, used at now: the one it is bound to already,
    // else an unused spare one, else the least recently used one that is not
    // pinned. None when there are no spare keycodes or all of them are
    // pinned.
    std::optional<Slot> Take(std::uint32_t keysym, Clock::time_point now);
    // The keycode keysym is bound to, if any; does not count as a use.
    std::optional<int> Find(std::uint32_t keysym) const;
    // Binding the keycode failed: it carries nothing now.
    void Forget(int code);

    void Pin(int code);
    void Unpin(int code);

    // Keycodes that carry a binding, to be emptied again at the end.
    std::vector<int> Bound() const;
    bool Has(int code) const;

  private:
    struct Entry {
        int code = 0;
        std::uint32_t keysym = 0;  // 0: free
        std::uint64_t used = 0;    // order of last use, 0: never
        Clock::time_point usedAt;
        int pins = 0;
        bool touched = false;  // was bound at least once
    };
    Entry* entry(int code);

    std::vector<Entry> slots_;
    std::chrono::milliseconds rebindAfter_;
    std::uint64_t tick_ = 0;
};

}  // namespace host
