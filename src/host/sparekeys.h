// The keycodes the keyboard map leaves empty, lent to keysyms it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace host {

// Chooses which spare keycode carries which keysym. A keysym keeps its
// keycode while it is pinned (held down) and otherwise until its keycode is
// the one used longest ago and another keysym needs a place. Not thread-safe.
class SpareKeys {
  public:
    explicit SpareKeys(std::vector<int> codes);

    struct Slot {
        int Code = 0;
        bool Bind = false;  // the keycode must be bound to the keysym first

        friend bool operator==(const Slot&, const Slot&) = default;
    };

    // The keycode for keysym: the one it is bound to already, else an
    // unused spare one, else the least recently used one that is not pinned.
    // None when there are no spare keycodes or all of them are pinned.
    std::optional<Slot> Take(std::uint32_t keysym);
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
        std::uint64_t used = 0;
        int pins = 0;
        bool touched = false;  // was bound at least once
    };
    Entry* entry(int code);

    std::vector<Entry> slots_;
    std::uint64_t tick_ = 0;
};

}  // namespace host
