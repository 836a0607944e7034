#include "node/screen/sharedcapture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "node/screen/dirty.h"

namespace node {

namespace {

// How long the taking thread waits for one back-end frame before it looks
// again whether it should stop.
constexpr auto kPumpWait = std::chrono::milliseconds(100);
// A view that falls behind by more rectangles than this gets them coarsened
// (or a whole frame), so a slow stream costs bounded memory.
constexpr std::size_t kMergeAbove = 24;

const base::Error& errClosed() {
    static const base::Error e = base::Error("захват: уже закрыт").WithTag(base::kClosed);
    return e;
}

// Captures are shared when every option the back-end works with is the same.
using shareKey = std::tuple<int, int, int, int, bool, int>;

shareKey keyOf(const CaptureOptions& o) {
    return {o.Display, o.W, o.H, o.FPS, o.DrawCursor, static_cast<int>(o.Format)};
}

// What one view has not taken yet.
struct pending {
    bool fresh = false;  // a frame came since the view's last one
    bool whole = true;   // the view needs all of the picture
    std::vector<Rect> rects;
};

// Copies rectangle r (clipped to w x h) between two pictures of 4 bytes a
// pixel.
void copyRect(std::uint8_t* dst, int dstStride, const std::uint8_t* src, int srcStride, Rect r,
              int w, int h) {
    const int left = std::max(r.Left, 0), top = std::max(r.Top, 0);
    const int right = std::min(r.Right, w), bottom = std::min(r.Bottom, h);
    if (left >= right || top >= bottom) return;
    const std::size_t n = static_cast<std::size_t>(right - left) * 4;
    for (int y = top; y < bottom; ++y) {
        std::memcpy(
            dst + static_cast<std::size_t>(y) * dstStride + static_cast<std::size_t>(left) * 4,
            src + static_cast<std::size_t>(y) * srcStride + static_cast<std::size_t>(left) * 4, n);
    }
}

// One back-end capture and the thread that takes its frames: each frame is
// copied (what changed of it) into the source's picture, and its changes are
// added to every attached view's pending list.
class source {
  public:
    explicit source(std::unique_ptr<Capturer> cap) : cap_(std::move(cap)) {
        pump_ = std::thread([this] { run(); });
    }
    source(const source&) = delete;
    source& operator=(const source&) = delete;
    ~source() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        pump_.join();
        cap_->Close();
    }

    // p starts wanting a whole frame, at once when a picture is already here.
    void Attach(pending& p) {
        std::lock_guard lock(mu_);
        p = pending{};
        p.fresh = havePicture_;
        views_.push_back(&p);
    }
    void Detach(pending& p) {
        std::lock_guard lock(mu_);
        std::erase(views_, &p);
    }
    // The back-end failed; the views see its error, new openers get a new one.
    bool Failed() {
        std::lock_guard lock(mu_);
        return err_.has_value();
    }

    // The view's next frame, copied into buf (which holds its previous one).
    base::Result<CaptureFrame> Take(pending& p, std::vector<std::uint8_t>& buf,
                                    std::chrono::nanoseconds timeout) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::max(timeout, std::chrono::nanoseconds::zero()),
                     [&] { return p.fresh || err_.has_value(); });
        if (!p.fresh) return base::Fail(err_ ? *err_ : ErrCaptureTimeout());
        CaptureFrame f;
        f.W = w_;
        f.H = h_;
        f.Format = format_;
        if (format_ != PixelFormat::NV12) {
            if (buf.size() != picture_.size()) {
                buf.assign(picture_.begin(), picture_.end());
                p.whole = true;
            } else if (p.whole) {
                std::ranges::copy(picture_, buf.begin());
            } else {
                for (const Rect& r : p.rects)
                    copyRect(buf.data(), w_ * 4, picture_.data(), w_ * 4, r, w_, h_);
            }
            f.BGRA = buf;
            f.Stride = w_ * 4;
        }
        // The back-end's NV12 surface lives only until its next frame, which
        // the taking thread may already be waiting for: views hand none out.
        if (!p.whole) f.Dirty = std::move(p.rects);
        p = pending{};
        p.whole = false;
        return f;
    }

  private:
    void run() {
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (stop_) return;
            }
            auto f = cap_->Next(kPumpWait);
            std::lock_guard lock(mu_);
            if (stop_) return;
            if (!f) {
                if (base::Is(f.error(), base::kTimeout)) continue;
                err_ = f.error();
                cv_.notify_all();
                return;
            }
            store(*f);
            cv_.notify_all();
        }
    }

    // Under mu_.
    void store(const CaptureFrame& f) {
        const bool whole = !f.Dirty || !havePicture_ || f.W != w_ || f.H != h_ ||
                           f.Format != format_ || f.Format == PixelFormat::NV12;
        w_ = f.W;
        h_ = f.H;
        format_ = f.Format;
        if (f.Format == PixelFormat::NV12 || f.W <= 0 || f.H <= 0) {
            picture_.clear();
        } else {
            picture_.resize(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_) * 4);
            const Rect all{0, 0, w_, h_};
            if (whole) {
                copyRect(picture_.data(), w_ * 4, f.BGRA.data(), f.Stride, all, w_, h_);
            } else {
                for (const Rect& r : *f.Dirty)
                    copyRect(picture_.data(), w_ * 4, f.BGRA.data(), f.Stride, r, w_, h_);
            }
        }
        havePicture_ = true;
        for (pending* p : views_) {
            p->fresh = true;
            if (p->whole) continue;
            if (whole) {
                p->whole = true;
                p->rects.clear();
                continue;
            }
            p->rects.insert(p->rects.end(), f.Dirty->begin(), f.Dirty->end());
            if (p->rects.size() > kMergeAbove) {
                if (auto merged = MergeDirty(p->rects, w_, h_, w_, h_)) {
                    p->rects = std::move(*merged);
                } else {
                    p->whole = true;
                    p->rects.clear();
                }
            }
        }
    }

    std::unique_ptr<Capturer> cap_;  // used by the taking thread only, then by the destructor
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::optional<base::Error> err_;
    bool havePicture_ = false;
    int w_ = 0, h_ = 0;
    PixelFormat format_ = PixelFormat::BGRA;
    std::vector<std::uint8_t> picture_;  // the newest frame, BGRA, stride w_*4
    std::vector<pending*> views_;
    std::thread pump_;  // last: started once everything it uses exists
};

// The shared captures by options. Holds them weakly: the views own them.
class hub {
  public:
    explicit hub(CaptureOpener open) : open_(std::move(open)) {}

    base::Result<std::shared_ptr<source>> Get(const CaptureOptions& o) {
        std::lock_guard lock(mu_);
        std::erase_if(sources_, [](const auto& kv) { return kv.second.expired(); });
        std::weak_ptr<source>& slot = sources_[keyOf(o)];
        if (auto s = slot.lock(); s && !s->Failed()) return s;
        auto c = open_(o);
        if (!c) return base::Fail(c.error());
        auto s = std::make_shared<source>(std::move(*c));
        slot = s;
        return s;
    }

  private:
    const CaptureOpener open_;
    std::mutex mu_;
    std::map<shareKey, std::weak_ptr<source>> sources_;
};

// What each stream holds: a place in one source and its own picture.
class view final : public Capturer, public FormatSwitcher {
  public:
    view(std::shared_ptr<hub> h, const CaptureOptions& o, std::shared_ptr<source> s)
        : hub_(std::move(h)), opts_(o), src_(std::move(s)) {
        src_->Attach(pending_);
    }
    view(const view&) = delete;
    view& operator=(const view&) = delete;
    ~view() override { Close(); }

    void Close() override {
        if (!src_) return;
        src_->Detach(pending_);
        src_.reset();
        buf_ = {};
    }

    base::Result<CaptureFrame> Next(std::chrono::nanoseconds timeout) override {
        if (!src_) return base::Fail(errClosed());
        return src_->Take(pending_, buf_, timeout);
    }

    base::Status SetFormat(PixelFormat f) override {
        if (!src_) return base::Fail(errClosed());
        if (f == opts_.Format) return {};
        CaptureOptions o = opts_;
        o.Format = f;
        return moveTo(o);
    }

  private:
    base::Status moveTo(const CaptureOptions& o) {
        if (!src_) return base::Fail(errClosed());
        auto s = hub_->Get(o);
        if (!s) return base::Fail(s.error());
        src_->Detach(pending_);
        src_ = std::move(*s);
        opts_ = o;
        src_->Attach(pending_);
        return {};
    }

    std::shared_ptr<hub> hub_;
    CaptureOptions opts_;
    pending pending_;  // before src_: the source points at it while attached
    std::shared_ptr<source> src_;
    std::vector<std::uint8_t> buf_;
};

}  // namespace

CaptureOpener ShareCaptures(CaptureOpener open) {
    auto h = std::make_shared<hub>(std::move(open));
    return [h](const CaptureOptions& o) -> base::Result<std::unique_ptr<Capturer>> {
        auto s = h->Get(o);
        if (!s) return base::Fail(s.error());
        return std::make_unique<view>(h, o, std::move(*s));
    };
}

}  // namespace node
