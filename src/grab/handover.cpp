/*
 * Passes the newest picture from the capture thread to the taker under one mutex. Offer replaces
 * the waiting sample but keeps adding to the change list, so a taker that skipped pictures still
 * learns of every change since its last take. Take empties both and marks the slot as held; the
 * pixels stay in the capture thread's buffers, and FreeSlot tells which one may be overwritten.
 */
#include "grab/handover.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"

namespace grab {

namespace {

constexpr std::size_t kMessageMax = 255;

}  // namespace

// The top byte comes first: 0x34323076 reads "420v".
std::string FourccText(std::uint32_t fmt) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((fmt >> (24 - 8 * i)) & 0xff);
    return s;
}

Handover::Handover(int w, int h, std::uint32_t fmt) : w_(w), h_(h), fmt_(fmt) {}

void Handover::Offer(const Sample& s, std::span<const node::Rect> rects) {
    // Read at most kMaxRects non-empty rectangles; one more means overflow.
    node::Rect in[kMaxRects];
    int n = 0;
    bool overflow = false;
    for (const node::Rect& given : rects) {
        const node::Rect r = given.Intersect({0, 0, s.w, s.h});
        if (r.Empty()) continue;
        // 256 rectangles fit; the 257th non-empty one makes the whole frame count as changed.
        // Clipping runs before the lock, so it does not hold up the taker.
        if (n == kMaxRects) {
            overflow = true;
            break;
        }
        in[n++] = r;
    }

    std::lock_guard lk(mu_);
    if (!overflow && !first_ && n == 0) return;
    // first_ stays set until a take succeeds, so each picture offered before then counts as whole.
    if (overflow || first_) {
        full_ = true;
        nrects_ = 0;
    } else if (!full_) {
        for (int i = 0; i < n; ++i) {
            // Only exact repeats are dropped; overlapping rectangles are kept side by side.
            if (std::find(rects_, rects_ + nrects_, in[i]) != rects_ + nrects_) continue;
            if (nrects_ == kMaxRects) {
                full_ = true;
                nrects_ = 0;
                break;
            }
            rects_[nrects_++] = in[i];
        }
    }
    pending_ = s;
    cv_.notify_one();
}

void Handover::Stop(std::string message) {
    std::lock_guard lk(mu_);
    // A picture already waiting is still delivered, because Take looks at pending_ before
    // stopped_.
    stopped_ = true;
    stopErr_ = std::string(base::CutUTF8(message, kMessageMax));
    cv_.notify_all();
}

std::expected<std::optional<Handover::Taken>, std::string> Handover::Take(
    std::chrono::steady_clock::time_point deadline, int w, int h, std::uint32_t fmt,
    std::span<std::int32_t> rects) {
    std::unique_lock lk(mu_);
    // Asking again gives up the previous slot even without Release, so its pixels must no longer
    // be in use.
    held_ = -1;
    for (;;) {
        if (pending_) {
            const Sample& p = *pending_;
            if (p.w == w && p.h == h && p.fmt == fmt) break;
            // Copied because p refers into pending_, which the next line empties.
            const Sample stale = p;
            pending_.reset();
            // The picture matches the current configuration but not the request, so waiting longer
            // would not bring a fitting one.
            if (stale.w == w_ && stale.h == h_ && stale.fmt == fmt_) {
                return std::unexpected(base::Format(
                    "поток перенастроен на %dx%d/%s, а кадр ждут %dx%d/%s — смена настройки не "
                    "завершилась",
                    stale.w, stale.h, FourccText(stale.fmt), w, h, FourccText(fmt)));
            }
            // A picture of an older configuration: wait for the current one.
            continue;
        }
        if (stopped_) return std::unexpected(stopErr_);
        // A picture or stop that arrives just as the time runs out is still handled by another
        // pass.
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && !pending_ && !stopped_) {
            return std::nullopt;
        }
    }

    Taken t;
    t.sample = *pending_;
    pending_.reset();
    const std::size_t cap = rects.size() / 4;
    // Room for 40 integers means 10 rectangles; with 11 the take reports the whole frame instead
    // of a partial list.
    if (full_ || static_cast<std::size_t>(nrects_) > cap) {
        t.count = -1;
    } else {
        for (int i = 0; i < nrects_; ++i) {
            rects[4 * i] = rects_[i].Left;
            rects[4 * i + 1] = rects_[i].Top;
            rects[4 * i + 2] = rects_[i].Right;
            rects[4 * i + 3] = rects_[i].Bottom;
        }
        t.count = nrects_;
    }
    nrects_ = 0;
    full_ = false;
    first_ = false;
    held_ = t.sample.slot;
    return t;
}

void Handover::Release() {
    std::lock_guard lk(mu_);
    held_ = -1;
}

void Handover::Adopt(int w, int h, std::uint32_t fmt) {
    std::lock_guard lk(mu_);
    w_ = w;
    h_ = h;
    fmt_ = fmt;
    // held_ is left alone, since the taker may still be reading that slot.
    pending_.reset();
    nrects_ = 0;
    full_ = false;
    first_ = true;
}

int Handover::FreeSlot(int n) const {
    std::lock_guard lk(mu_);
    for (int i = 0; i < n; ++i) {
        // At most one slot waits and one is held, so n = 3 always yields one: with 0 held and 1
        // waiting, the answer is 2.
        if (i != held_ && !(pending_ && pending_->slot == i)) return i;
    }
    return -1;
}

void Handover::Clear() {
    std::lock_guard lk(mu_);
    pending_.reset();
    held_ = -1;
}

}  // namespace grab
