/*
 * Keeps the host's screen on show by opening one stream after another until the session closes or
 * parks. View choices are stored under mu_, and a change that needs other stream parameters cuts
 * the current stream; run then sees the difference and reopens at once, while any other break sets
 * a note and waits before the retry. Each header brings the host's real sizes and may itself cause
 * one such cut. streamMu_ guards just the link of the open stream, so cutting it does not need
 * mu_.
 */
#include "app/remote/streamkeeper.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/text/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "node/dial/link.h"
#include "node/dial/route.h"
#include "node/screen/streamclient.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace app {

// Off the local network, a fit of 0 at scale 50 becomes 1600 * 50 / 100 = 800. On it, the scale is
// 100 and the width is 1600.
QualityPreset wantQuality(std::int64_t quality, bool lan, int fit) {
    if (fit <= 0) fit = 1600;
    if (quality < 0 || quality >= static_cast<std::int64_t>(qualityPresets.size())) {
        quality = kDefaultQuality;
    }
    QualityPreset row = qualityPresets[static_cast<std::size_t>(quality)];
    if (lan) {
        // A local network carries the full width at a high quality cheaply.
        row.Scale = 100;
        // Only ever raises the quality; a preset already above 90 keeps its own.
        row.Q = std::max(row.Q, 90);
    }
    row.W = std::max(fit * row.Scale / 100, 320);
    return row;
}

namespace {

// A good status means the stream ended without an error, so there is no message to take and the
// given text stands in.
std::string reasonOf(const base::Status& st, std::string_view ended) {
    return st ? std::string(ended) : st.error().Message();
}

}  // namespace

// lan_ is worked out from the member conn_, as the parameter has been moved from by then; conn_
// must therefore stay declared before lan_. status cannot be copied and is held by reference, so
// it must outlive the keeper.
streamKeeper::streamKeeper(std::shared_ptr<node::HostConn> conn, std::shared_ptr<node::Link> link,
                           std::shared_ptr<view::Screen> scr, std::int64_t mon,
                           remoteStatus& status, const reconnector& power,
                           const base::Done& closing,
                           std::function<void(std::chrono::nanoseconds)> sleep,
                           std::chrono::nanoseconds retry)
    : conn_(std::move(conn)),
      link_(std::move(link)),
      scr_(std::move(scr)),
      status_(status),
      power_(power),
      closing_(closing),
      sleep_(std::move(sleep)),
      retry_(retry),
      lan_(conn_ && node::LanAddr(conn_->Addr())),
      mon_(mon) {}

// The caller must hold mu_.
QualityPreset streamKeeper::wantLocked() const {
    return wantQuality(quality_, lan_, view::FitWidthOn(picW_, picH_, remoteW_, remoteH_, lan_));
}

bool streamKeeper::stopping() const {
    return closing_.Raised() || power_.parked();
}

// Blocks its thread until the session closes or parks, and returns at once when the connection,
// screen or link is missing. ui is used throughout, so it must stay valid until the return.
void streamKeeper::run(screenUI& ui) {
    for (;;) {
        QualityPreset want;
        std::int64_t mon = 0, quality = 0;
        {
            std::lock_guard lock(mu_);
            // Taken in one locked step, so the request and the later comparison use the same set.
            // streamW_ records the width asked for, which header and settled measure against.
            want = wantLocked();
            mon = mon_;
            quality = quality_;
            streamW_ = want.W;
        }
        if (stopping() || !conn_ || !scr_ || !link_) return;

        const node::StreamOpts so{want.W, want.Q, want.FPS, want.CPU, static_cast<int>(mon)};
        bool opened = false;
        // Each stream has a child of the window's link: cutting it for new
        // parameters leaves the window's other connections alone.
        const std::shared_ptr<node::Link> streamLink = link_->Child();
        {
            std::lock_guard lock(streamMu_);
            stream_ = streamLink;
        }
        // Holds this thread for as long as the stream lasts. The callback writes to opened, a
        // local of this round, which is read after the call.
        const auto st = view::PaintStream(
            *conn_, *streamLink, *scr_,
            [this, &ui, &opened](const node::StreamHdr& h) {
                opened = true;
                header(ui, h);
            },
            so);
        {
            std::lock_guard lock(streamMu_);
            stream_.reset();
        }

        bool changed = false;
        {
            std::lock_guard lock(mu_);
            // Comparing with the values taken at the start tells a cut made for new parameters
            // from a real break. The width is compared exactly here, without the slack of 8 used
            // when deciding to cut.
            changed = mon_ != mon || quality_ != quality || wantLocked().W != want.W;
        }
        if (stopping()) {
            // Logged only for a stream that failed before its header while the window was closing;
            // a parked session ends without this line.
            if (!opened && !st && closing_.Raised()) {
                base::Logf("Экран: окно закрыто, трансляция не открылась: %v", st.error());
            }
            return;
        }
        // A stream cut for new parameters is reopened at once and silently.
        if (changed) continue;
        base::Logf("Экран: трансляция прервалась (%v), переподключаемся",
                   reasonOf(st, "поток закончился"));
        // A known power reason turns the note into a warning with its own text; otherwise the
        // plain "stream lost" text is used.
        const std::string why = power_.why();
        const bool warn = !why.empty();
        const std::string text = warn ? powerDownText(why) : lang::T("remote.stream.lost");
        // Parking in the meantime leaves its own note, which this one must
        // not replace.
        if (stopping() || !status_.streamLost(text, warn)) return;
        // streamLost only stores the note, so it has to be shown separately.
        status_.show(ui);
        sleep_(retry_);
    }
}

// Takes over what the host really sends: the monitor, the monitor count, the picture size and the
// size of its screen. The monitor in the header replaces the one asked for.
void streamKeeper::header(screenUI& ui, const node::StreamHdr& h) {
    int want = 0, asked = 0;
    {
        std::lock_guard lock(mu_);
        mons_ = h.Mons;
        mon_ = h.Mon;
        vp_.W = static_cast<int>(h.W);
        vp_.H = static_cast<int>(h.H);
        remoteW_ = static_cast<int>(h.NW);
        remoteH_ = static_cast<int>(h.NH);
        // Must follow the new remoteW_ and remoteH_, which the width calculation reads.
        want = wantLocked().W;
        asked = streamW_;
    }
    // Clears the note first, so that the show call below displays the description.
    status_.streamOpened();
    const bool stop = stopping();
    const auto labels = monitorLabels(static_cast<int>(h.Mons));
    // The selector has one entry more than there are monitors: with two, a header monitor of -1
    // selects entry 2, "all screens".
    const std::int64_t selected = (h.Mon >= 0 && h.Mon < h.Mons) ? h.Mon : h.Mons;
    base::Logf("Экран: кадр %dx%d, чужой экран %dx%d, мониторов %d, кодек %s", h.W, h.H, h.NW, h.NH,
               h.Mons, h.Codec);
    if (conn_ && stop) {
        // Opened while the session was closing or parking: nothing may keep it.
        stopStream();
    } else if (conn_ && std::abs(want - asked) > 8) {
        // The first stream is asked for before the host's size is known; the
        // header brings it, and the width worked out again may differ.
        base::Logf("Экран: кадр просили %d точек по ширине, а в окно ляжет %d — переоткрываем",
                   asked, want);
        // If 1600 was asked for and 1280 fits, the gap of 320 cuts the stream; run finds the width
        // changed and reopens it without a note.
        stopStream();
    }
    ui.Monitors(labels, selected);
    status_.show(ui);
    ui.Redraw();
}

std::string streamKeeper::describe(std::string_view title) const {
    std::lock_guard lock(mu_);
    // The count stays 0 until a header has arrived, so there is no size or monitor to describe
    // before that.
    if (mons_ == 0) return lang::T("remote.status.connected");
    return lang::T("remote.status.desc", title, vp_.W, vp_.H, monitorPhrase(mon_, mons_));
}

// Does not cut a running stream; the quality counts from the next one that run opens.
void streamKeeper::restore(std::int64_t quality, double zoom) {
    std::lock_guard lock(mu_);
    quality_ = quality;
    vp_.Zoom = zoom;
}

std::int64_t streamKeeper::quality() const {
    std::lock_guard lock(mu_);
    return quality_;
}

double streamKeeper::zoom() const {
    std::lock_guard lock(mu_);
    return vp_.Zoom;
}

void streamKeeper::restart() {
    stopStream();
}

// The link is copied under the lock and stopped after it, so run may clear stream_ meanwhile while
// the copy keeps the link alive. Between streams there is nothing to stop.
void streamKeeper::stopStream() {
    std::shared_ptr<node::Link> s;
    {
        std::lock_guard lock(streamMu_);
        s = stream_;
    }
    if (s) s->Stop();
}

// An index outside the known monitors becomes -1; until the first header, that is every index.
void streamKeeper::chooseMonitor(std::int64_t index) {
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        if (index < 0 || index >= mons_) index = -1;  // the entry after the monitors
        changed = mon_ != index;
        mon_ = index;
    }
    if (changed) restart();
}

// Empty for an index outside the table, otherwise whether the value changed. It does not cut the
// stream itself, so a caller that gets true has to call restart for the new quality to show.
std::optional<bool> streamKeeper::chooseQuality(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(qualityPresets.size())) return {};
    std::lock_guard lock(mu_);
    const bool changed = quality_ != index;
    quality_ = index;
    return changed;
}

// Zoom changes only how the received picture is laid out, so no new stream is needed.
bool streamKeeper::chooseZoom(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(view::zoomLevels.size())) return false;
    std::lock_guard lock(mu_);
    vp_.SetZoom(view::zoomLevels[static_cast<std::size_t>(index)].factor, picW_ / 2, picH_ / 2,
                picW_, picH_);
    return true;
}

// Returns the level reached, for the caller to show. At entry 0 a negative dir stays at 0, and at
// the last entry a positive one stays there.
std::int64_t streamKeeper::zoomBy(int dir, int x, int y) {
    std::lock_guard lock(mu_);
    std::int64_t i = 0;
    // Exact equality: a factor not in the table steps from "fit".
    for (std::size_t k = 0; k < view::zoomLevels.size(); ++k) {
        if (view::zoomLevels[k].factor == vp_.Zoom) {
            i = static_cast<std::int64_t>(k);
            break;
        }
    }
    i += dir > 0 ? 1 : dir < 0 ? -1 : 0;
    i = std::clamp<std::int64_t>(i, 0, view::zoomLevels.size() - 1);
    vp_.SetZoom(view::zoomLevels[static_cast<std::size_t>(i)].factor, x, y, picW_, picH_);
    return i;
}

bool streamKeeper::pan(int dx, int dy) {
    std::lock_guard lock(mu_);
    return vp_.Pan(dx, dy, picW_, picH_);
}

// Remembers the size it is given, so the next zoom, pan or width calculation matches what was last
// laid out.
view::Placement streamKeeper::place(int w, int h) {
    std::lock_guard lock(mu_);
    picW_ = w;
    picH_ = h;
    return vp_.Place(w, h);
}

// The true in the result marks a hit; without it the fractions mean nothing, as the point missed
// the picture or no header has come yet.
PointFraction streamKeeper::fraction(int x, int y, int w, int h) const {
    std::lock_guard lock(mu_);
    if (vp_.W <= 0 || vp_.H <= 0) return {};
    const auto [fx, fy] = vp_.Fraction(x, y, w, h);
    if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return {};
    return {fx, fy, true};
}

// May be -1, which chooseMonitor stores for all screens.
std::int64_t streamKeeper::monitor() const {
    std::lock_guard lock(mu_);
    return mon_;
}

// Records the size without touching the stream, so it can be called throughout a drag; settled
// decides about a new stream.
void streamKeeper::resized(int w, int h) {
    if (w <= 0 || h <= 0) return;
    std::lock_guard lock(mu_);
    picW_ = w;
    picH_ = h;
}

// Uses the same limit as header: a difference of 8 keeps the stream and 9 restarts it. A size of
// zero or less leaves the stored size as it was, and the check runs on that.
void streamKeeper::settled(int w, int h) {
    resized(w, h);
    int asked = 0, want = 0;
    {
        std::lock_guard lock(mu_);
        asked = streamW_;
        want = wantLocked().W;
    }
    // A few pixels either way are not worth a new stream.
    if (asked > 0 && want > 0 && std::abs(want - asked) > 8) restart();
}

}  // namespace app
