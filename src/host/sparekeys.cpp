/*
 * Keeps a table of spare keycodes and decides which one a keysym gets; the caller does the actual
 * binding. Take orders uses by a growing tick, while clock times serve only to delay a rebind.
 */
#include "host/sparekeys.h"

#include <algorithm>

namespace host {

SpareKeys::SpareKeys(std::vector<int> codes, std::chrono::milliseconds rebindAfter)
    : rebindAfter_(rebindAfter) {
    for (int c : codes) {
        Entry e;
        e.code = c;
        slots_.push_back(e);
    }
}

SpareKeys::Entry* SpareKeys::entry(int code) {
    for (Entry& e : slots_) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

std::optional<SpareKeys::Slot> SpareKeys::Take(std::uint32_t keysym, Clock::time_point now) {
    Entry* pick = nullptr;
    for (Entry& e : slots_) {
        if (keysym != 0 && e.keysym == keysym) {
            e.used = ++tick_;
            e.usedAt = now;
            return Slot{e.code, false, now};
        }
    }
    for (Entry& e : slots_) {
        // Pinned entries are passed over; the first free one ends the search, else the lowest tick
        // wins.
        if (e.pins > 0) continue;
        if (e.keysym == 0) {
            pick = &e;
            break;
        }
        if (pick == nullptr || e.used < pick->used) pick = &e;
    }
    if (pick == nullptr) return std::nullopt;
    Clock::time_point notBefore = now;
    // With a 100 ms delay, a keycode last used at 0 and taken at 30 gets NotBefore 100. A free one
    // can be bound at once.
    if (pick->keysym != 0) notBefore = std::max(now, pick->usedAt + rebindAfter_);
    pick->keysym = keysym;
    pick->used = ++tick_;
    // The use is dated to when the binding may happen, so a further rebind waits from there.
    pick->usedAt = notBefore;
    pick->touched = true;
    return Slot{pick->code, true, notBefore};
}

std::optional<int> SpareKeys::Find(std::uint32_t keysym) const {
    for (const Entry& e : slots_) {
        if (keysym != 0 && e.keysym == keysym) return e.code;
    }
    return std::nullopt;
}

void SpareKeys::Forget(int code) {
    if (Entry* e = entry(code)) {
        e->keysym = 0;
        e->used = 0;
    }
}

void SpareKeys::Pin(int code) {
    if (Entry* e = entry(code)) ++e->pins;
}

void SpareKeys::Unpin(int code) {
    // An unmatched Unpin is ignored, so the count stays at zero or above.
    if (Entry* e = entry(code); e != nullptr && e->pins > 0) --e->pins;
}

std::vector<int> SpareKeys::Bound() const {
    std::vector<int> out;
    for (const Entry& e : slots_) {
        // touched is never cleared, so a forgotten keycode is still listed.
        if (e.touched) out.push_back(e.code);
    }
    return out;
}

bool SpareKeys::Has(int code) const {
    for (const Entry& e : slots_) {
        if (e.code == code) return true;
    }
    return false;
}

}  // namespace host
