/*
 * Serves clipboard images from a single remembered entry, and falls back to reading the board. Get
 * compares the board and its change count with the entry under the lock, and reads the count again
 * after a fresh read before it stores anything.
 */
#include "node/clip/imagecache.h"

#include "node/clip/imagerules.h"

namespace node {
namespace {

CachedImage readImage(Board& b) {
    CachedImage r;
    r.Data = b.Image();
    r.Size = static_cast<std::int64_t>(r.Data.size());
    r.Ok = r.Size > 0;
    if (r.Ok) {
        r.Fingerprint =
            ClipFingerprint({reinterpret_cast<const char*>(r.Data.data()), r.Data.size()});
    }
    return r;
}

// Compares owners, not addresses, so a new board at a dead one's address does not match.
bool sameBoard(const std::weak_ptr<Board>& w, const std::shared_ptr<Board>& b) {
    return !w.expired() && !w.owner_before(b) && !b.owner_before(w);
}

}  // namespace

CachedImage ImageCache::Get(const std::shared_ptr<Board>& b, std::int64_t limit) {
    if (!b) return {};
    const std::uint64_t s = b->Seq();
    if (s == 0) return readImage(*b);
    std::lock_guard lock(mu_);
    if (have_ && seq_ == s && sameBoard(board_, b)) {
        // Ok without bytes marks an image that was over an earlier limit: 30 MiB read under 24 is
        // read again for a limit of 40.
        const bool heldBack = entry_.Ok && entry_.Data.empty();
        if (!(heldBack && entry_.Size <= limit)) {
            return entry_;
        }
    }
    CachedImage fresh = readImage(*b);
    if (b->Seq() == s) {
        have_ = true;
        board_ = b;
        seq_ = s;
        entry_.Size = fresh.Size;
        entry_.Fingerprint = fresh.Fingerprint;
        entry_.Ok = fresh.Ok;
        entry_.Data = fresh.Ok && fresh.Size <= limit ? fresh.Data : std::vector<std::uint8_t>{};
    }
    return fresh;
}

}  // namespace node
