/*
 * Passes frames from the caller's thread to a decoding thread through queue_ and publishes the
 * newest converted picture in image_. mu_ guards the queue, the state and the counters, while
 * decoding, conversion and the shown_ callback run outside it, so callers do not wait for them.
 * flushEpoch_ links the two sides: flushLocked raises it, and run compares it with the value taken
 * along with the job, to replace a decoder or discard a picture that a flush has overtaken.
 */
#include "view/videolayer.h"

#include "base/log.h"
#include "vcodec/annexb.h"
#include "vcodec/decoder.h"
#include "vcodec/nv12.h"

namespace view {

VideoLayer::VideoLayer(std::function<void()> shown, MakeH264Decoder makeDecoder)
    : shown_(std::move(shown)), makeDecoder_(std::move(makeDecoder)), thread_([this] { run(); }) {}

VideoLayer::~VideoLayer() {
    {
        std::lock_guard lock(mu_);
        // Set under mu_, so that run cannot find it false and then sleep through the notification.
        // Frames still queued are left undecoded.
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void VideoLayer::frame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                       std::span<const std::uint8_t> au, bool key) {
    if (au.empty()) return;
    Job j{{sps.begin(), sps.end()}, {pps.begin(), pps.end()}, {au.begin(), au.end()}, key};
    {
        std::lock_guard lock(mu_);
        if (key && !queue_.empty()) {
            // What follows a key frame needs nothing before it: the frames
            // still waiting go, but the parameter sets they brought stay.
            if (j.sps.empty() || j.pps.empty()) {
                // The loop runs to the end, so the newest complete pair wins. Both sets are
                // replaced together, even if the key frame brought one of them, so that sets of
                // different frames are not mixed.
                for (const Job& w : queue_) {
                    if (w.sps.empty() || w.pps.empty()) continue;
                    j.sps = w.sps;
                    j.pps = w.pps;
                }
            }
            stats_.Dropped += queue_.size();
            queue_.clear();
        } else if (queue_.size() >= kQueueLimit) {
            stats_.Dropped += queue_.size();
            queue_.clear();
            // Only delta frames get here, since a key frame meeting a non-empty queue takes the
            // branch above. With haveKey_ cleared, the new frame, queued alone, will not be
            // decoded either.
            flushLocked();
        }
        queue_.push_back(std::move(j));
    }
    cv_.notify_one();
}

void VideoLayer::stop() {
    std::lock_guard lock(mu_);
    if (visible_) stopReq_ = true;
}

bool VideoLayer::hide() {
    std::lock_guard lock(mu_);
    const bool was = visible_;
    // Without this test a present made before the first picture is shown would flush too, and the
    // picture of a key frame still being decoded would be discarded.
    if (visible_) {
        visible_ = false;
        image_.reset();
        flushLocked();
    }
    stopReq_ = false;
    return was;
}

void VideoLayer::reset() {
    std::lock_guard lock(mu_);
    stats_.Dropped += queue_.size();
    queue_.clear();
    haveFormat_ = false;
    lastSps_.clear();
    lastPps_.clear();
    visible_ = false;
    stopReq_ = false;
    image_.reset();
    flushLocked();
}

// Needs mu_ held. dec_ belongs to the decoding thread and is not touched here: the raised epoch
// makes run replace it at the next admitted frame. Queued frames stay, and admit drops them up to
// the next key frame.
void VideoLayer::flushLocked() {
    haveKey_ = false;
    ++flushEpoch_;
    ++stats_.Flushes;
}

bool VideoLayer::visibleForTests() const {
    std::lock_guard lock(mu_);
    return visible_;
}

bool VideoLayer::stopRequestedForTests() const {
    std::lock_guard lock(mu_);
    return stopReq_;
}

std::shared_ptr<const VideoPicture> VideoLayer::shownPicture() const {
    std::lock_guard lock(mu_);
    return visible_ ? image_ : nullptr;
}

std::shared_ptr<const VideoPicture> VideoLayer::snapshotForTests() const {
    std::lock_guard lock(mu_);
    return image_;
}

VideoLayer::Stats VideoLayer::statsForTests() const {
    std::lock_guard lock(mu_);
    return stats_;
}

void VideoLayer::drainForTests() {
    std::unique_lock lock(mu_);
    // An empty queue is not enough: the last frame may still be decoding, which busy_ tells.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool VideoLayer::admit(const Job& j) {
    if (!j.sps.empty() && !j.pps.empty()) {
        // Repeating the same sets keeps the decoder. A key frame that brings new ones is still
        // admitted: the flush clears haveKey_ and the check below sets it again.
        if (!haveFormat_ || j.sps != lastSps_ || j.pps != lastPps_) {
            // New sets (a new picture size, say) start the decoder afresh;
            // pictures that depend on the old ones are useless now.
            haveFormat_ = true;
            lastSps_ = j.sps;
            lastPps_ = j.pps;
            flushLocked();
        }
    } else if (!haveFormat_) {
        return false;
    }
    if (!haveKey_) {
        if (!j.key) return false;
        haveKey_ = true;
    }
    return true;
}

void VideoLayer::run() {
    vcodec::Bytes unit;
    for (;;) {
        Job j;
        std::vector<std::uint8_t> sps, pps;
        std::uint64_t epoch = 0;
        {
            std::unique_lock lock(mu_);
            // Each continue below comes back here, so this is the one place where a job counts as
            // finished.
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
            cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_) return;
            j = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            if (!admit(j)) {
                ++stats_.Dropped;
                continue;
            }
            // Read after admit, which may itself flush; an earlier value would be stale at once
            // and the key frame's picture would be thrown away.
            epoch = flushEpoch_;
            // Copied under the lock, as reset may clear the sets from another thread while the
            // unit is built.
            if (j.key) {
                sps = lastSps_;
                pps = lastPps_;
            }
        }

        if (!dec_ || decEpoch_ != epoch) {
            dec_.reset();
            if (makeDecoder_) dec_ = makeDecoder_(0, 0);
            decEpoch_ = epoch;
            if (!dec_) continue;
        }
        // The decoder reads Annex B and takes its parameter sets from key
        // frames, so every key frame carries the sets in force.
        unit.clear();
        vcodec::AppendNAL(unit, sps);
        vcodec::AppendNAL(unit, pps);
        auto st = vcodec::AVCCToAnnexB(unit, j.au, 4);
        base::Result<const vcodec::NV12Frame*> got =
            st ? dec_->Decode(unit)
               : base::Result<const vcodec::NV12Frame*>(base::Fail(st.error()));
        if (!got) {
            std::lock_guard lock(mu_);
            ++stats_.Errors;
            // If another thread has flushed meanwhile, the epoch has already moved and a second
            // flush would only be counted again.
            if (flushEpoch_ == epoch) flushLocked();
            if (stats_.Errors == 1) base::Logf("Экран: видео не декодируется: %v", got.error());
            continue;
        }
        const vcodec::NV12Frame* f = *got;
        if (f == nullptr || f->Empty() || f->W <= 0 || f->H <= 0) continue;
        if (f->W > vcodec::kMaxDecodeSide || f->H > vcodec::kMaxDecodeSide) continue;
        {
            // Behind the stream: only the newest picture is worth converting.
            std::lock_guard lock(mu_);
            if (!queue_.empty()) {
                ++stats_.Skipped;
                continue;
            }
        }

        auto img = std::make_shared<VideoPicture>();
        img->W = f->W;
        img->H = f->H;
        // Every byte is written by the conversion: no zeroing first.
        const std::size_t size =
            4 * static_cast<std::size_t>(f->W) * static_cast<std::size_t>(f->H);
        img->Pix = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        if (!vcodec::NV12ToBGRA(*f, {img->Pix.get(), size})) continue;
        {
            std::lock_guard lock(mu_);
            // A flush while this picture decoded (a present, a reset) means
            // the layer no longer shows it.
            if (flushEpoch_ != epoch) continue;
            image_ = std::move(img);
            visible_ = true;
            ++stats_.Shown;
        }
        // Called without mu_, so the callback may itself call shownPicture, which takes that lock.
        if (shown_) shown_();
    }
}

}  // namespace view
