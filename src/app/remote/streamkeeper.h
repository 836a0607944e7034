// The screen stream of a viewer session and the picture it shows: keeps the
// stream open with the monitor, quality preset and window size asked for,
// opens it again when it breaks or those change, and maps the window onto
// the picture (zoom, pan, pointer).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/remote/reconnector.h"
#include "app/remote/remotestatus.h"
#include "app/remote/screenui.h"
#include "base/done.h"
#include "view/viewport.h"

namespace node {
class HostConn;
class Link;
struct StreamHdr;
}  // namespace node

namespace view {
class Screen;
}

namespace app {

// One quality preset. W is 0 in the table and filled in by wantQuality.
struct QualityPreset {
    std::string_view Name;  // stored in the address book, matched exactly
    int Scale = 0;          // percent of the fitted width
    int Q = 0;              // JPEG quality
    int FPS = 0;
    int CPU = 0;  // percent of one core
    int W = 0;

    bool operator==(const QualityPreset&) const = default;
};

inline constexpr std::array<QualityPreset, 4> qualityPresets{{
    {"Экономно", 60, 55, 20, 40, 0},
    {"Обычно", 85, 70, 45, 80, 0},
    {"Чётко", 100, 82, 60, 90, 0},
    {"Максимум", 100, 92, 60, 100, 0},
}};
inline constexpr std::int64_t kDefaultQuality = 1;

// The stream parameters of preset quality for a fitted width fit (0 or less:
// not known yet, 1600 is assumed): on a LAN at full scale with JPEG quality
// at least 90; the width at least 320.
QualityPreset wantQuality(std::int64_t quality, bool lan, int fit);

struct PointFraction {
    double X = 0, Y = 0;
    bool Inside = false;
};

class streamKeeper {
  public:
    // Streams conn's host screen into scr over link (either may be null:
    // no stream), starting with monitor mon. The stream stops for good
    // once closing is raised or power parks the session; broken streams
    // are noted in status and opened again after retry, waited with sleep.
    // status, power and closing must outlive the keeper.
    streamKeeper(std::shared_ptr<node::HostConn> conn, std::shared_ptr<node::Link> link,
                 std::shared_ptr<view::Screen> scr, std::int64_t mon, remoteStatus& status,
                 const reconnector& power, const base::Done& closing,
                 std::function<void(std::chrono::nanoseconds)> sleep,
                 std::chrono::nanoseconds retry);
    streamKeeper(const streamKeeper&) = delete;
    streamKeeper& operator=(const streamKeeper&) = delete;

    // Keeps the stream open until the session closes or parks.
    void run(screenUI& ui);
    // The stream client's header callback.
    void header(screenUI& ui, const node::StreamHdr& h);
    // The line when no note is up: what is shown of the host titled title.
    std::string describe(std::string_view title) const;

    // The settings restored from the address book.
    void restore(std::int64_t quality, double zoom);
    std::int64_t quality() const;
    double zoom() const;

    // Each restarts the stream when the choice changes what it sends.
    void chooseMonitor(std::int64_t index);
    // Nothing when index is outside the table; else whether it changed.
    std::optional<bool> chooseQuality(std::int64_t index);
    // The stream opened again (new parameters take effect).
    void restart();
    // Cuts the stream open now, if any: run opens it again unless the session
    // closes or parks.
    void stopStream();
    // False when index is outside the zoom table.
    bool chooseZoom(std::int64_t index);
    // The zoom level after stepping dir (-1, 0, 1) around (x, y).
    std::int64_t zoomBy(int dir, int x, int y);
    bool pan(int dx, int dy);
    view::Placement place(int w, int h);
    PointFraction fraction(int x, int y, int w, int h) const;
    std::int64_t monitor() const;
    void resized(int w, int h);
    // The window has settled at w by h: a stream much narrower or wider
    // than the picture now wants is opened again.
    void settled(int w, int h);

  private:
    QualityPreset wantLocked() const;
    bool stopping() const;

    const std::shared_ptr<node::HostConn> conn_;
    const std::shared_ptr<node::Link> link_;
    const std::shared_ptr<view::Screen> scr_;
    remoteStatus& status_;
    const reconnector& power_;
    const base::Done& closing_;
    const std::function<void(std::chrono::nanoseconds)> sleep_;
    const std::chrono::nanoseconds retry_;
    const bool lan_;

    mutable std::mutex mu_;
    std::int64_t mon_ = 0;
    std::int64_t mons_ = 0;
    std::int64_t quality_ = kDefaultQuality;
    view::Viewport vp_{};
    int picW_ = 0, picH_ = 0;
    int streamW_ = 0;
    int remoteW_ = 0, remoteH_ = 0;

    std::mutex streamMu_;                 // guards stream_
    std::shared_ptr<node::Link> stream_;  // the open stream's link
};

}  // namespace app
