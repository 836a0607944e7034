// The viewer session's view controls: stream parameters from the quality
// preset and the window size, monitor, quality and zoom choices, panning and
// pointer mapping, the sound and system-key buttons, files and the
// clipboard image.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "app/conn.h"
#include "app/remote/remote.h"
#include "app/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/files/client.h"

namespace app {

// A fit of 0 or less counts as 1600, and an index outside the table takes the default preset
// instead of reading past its end. The width is a whole percentage of fit with a floor: fit 500 at
// scale 50 gives 250, which is raised to 320.
QualityPreset wantQuality(std::int64_t quality, bool lan, int fit) {
    if (fit <= 0) fit = 1600;
    if (quality < 0 || quality >= static_cast<std::int64_t>(qualityPresets.size())) {
        quality = kDefaultQuality;
    }
    // A copy, so the local-network changes below leave the shared table as it is.
    QualityPreset row = qualityPresets[static_cast<std::size_t>(quality)];
    if (lan) {
        // A local network carries the full width at a high quality cheaply.
        row.Scale = 100;
        row.Q = std::max(row.Q, 90);
    }
    row.W = std::max(fit * row.Scale / 100, 320);
    return row;
}

namespace {

// Cuts the port: "[::1]:80" gives "::1", "host:80" gives "host", and a bare "::1" stays whole. A
// bracket that is never closed gives an empty view, which lanAddr answers with false.
std::string_view hostPart(std::string_view addr) {
    if (!addr.empty() && addr.front() == '[') {
        const auto end = addr.find(']');
        return end == std::string_view::npos ? std::string_view{} : addr.substr(1, end - 1);
    }
    const auto colon = addr.find(':');
    // One colon separates a port; more make a bare IPv6 address.
    if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
        return addr.substr(0, colon);
    }
    return addr;
}

// Takes the address bytes in network order. The mask keeps the upper four bits, so a second byte
// from 16 to 31 passes: 20 & 0xF0 is 16, while 32 & 0xF0 is 32.
bool localV4(const std::uint8_t* a) {
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           a[0] == 127 || (a[0] == 169 && a[1] == 254);
}

}  // namespace

// Judges literal addresses only. A host name fails both parses and counts as not local; no lookup
// is made.
bool lanAddr(std::string_view addr) {
    std::string host(hostPart(addr));
    // inet_pton does not accept a zone suffix, so it is cut before parsing.
    if (const auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    if (host.empty()) return false;
    // Large enough for either family; an IPv4 address fills just the first four bytes.
    std::array<std::uint8_t, 16> a{};
    if (inet_pton(AF_INET, host.c_str(), a.data()) == 1) return localV4(a.data());
    if (inet_pton(AF_INET6, host.c_str(), a.data()) != 1) return false;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv4 address carried inside IPv6 is judged by the IPv4 rules, on its last four bytes.
    if (std::memcmp(a.data(), kMapped, sizeof kMapped) == 0) return localV4(a.data() + 12);
    static constexpr std::uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(a.data(), kLoop, sizeof kLoop) == 0) return true;
    // The first mask drops the lowest bit, so both fc and fd pass; the second keeps the top two
    // bits of the next byte, so fe80 to febf pass.
    return (a[0] & 0xFE) == 0xFC ||                  // unique local fc00::/7
           (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);  // link-local fe80::/10
}

std::string soundTitle(bool muted) {
    return lang::T(muted ? "remote.sound.off" : "remote.sound.on");
}

std::string sysKeysTitle(bool on) {
    return lang::T(on ? "remote.syskeys.there" : "remote.syskeys.here");
}

// Reads fields guarded by mu_ without taking it; the caller must hold the lock.
QualityPreset remote::wantQualityLocked() const {
    return wantQuality(quality_, lan_, node::FitWidthOn(picW_, picH_, remoteW_, remoteH_, lan_));
}

RemoteView remote::view() const {
    std::lock_guard lock(mu_);
    RemoteView v;
    v.Quality = quality_;
    v.Zoom = vp_.Zoom;
    v.Muted = muted_;
    v.SysKeys = sysKeys_;
    if (haveWin_) v.Win = win_;
    return v;
}

// With three monitors, entry 3 is stored as -1, so choosing "all screens" twice counts as no
// change and leaves the stream alone.
void remote::chooseMonitor(std::int64_t index) {
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        if (index < 0 || index >= mons_) index = -1;  // the entry after the monitors
        changed = mon_ != index;
        mon_ = index;
    }
    if (changed && conn_) conn_->StopStream();
}

void remote::chooseQuality(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(qualityPresets.size())) return;
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        changed = quality_ != index;
        quality_ = index;
    }
    // saveView takes saveMu_ and then mu_, so it has to run after the block above has let mu_ go.
    saveView();
    if (changed && conn_) conn_->StopStream();
}

// Zooms about the middle of the picture, as a menu choice has no pointer position to hold on to.
void remote::chooseZoom(screenUI& ui, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(node::zoomLevels.size())) return;
    {
        std::lock_guard lock(mu_);
        vp_.SetZoom(node::zoomLevels[static_cast<std::size_t>(index)].factor, picW_ / 2, picH_ / 2,
                    picW_, picH_);
    }
    rememberViewSoon();
    ui.ZoomIndex(index);
    ui.Redraw();
}

// Moves one level along the table, keeping x, y as the point to zoom about. From entry 2 a
// negative dir gives entry 1; at either end the level stays where it is.
void remote::zoomBy(screenUI& ui, int dir, int x, int y) {
    std::int64_t i = 0;
    {
        std::lock_guard lock(mu_);
        // Exact equality: a factor not in the table steps from "fit".
        for (std::size_t k = 0; k < node::zoomLevels.size(); ++k) {
            if (node::zoomLevels[k].factor == vp_.Zoom) {
                i = static_cast<std::int64_t>(k);
                break;
            }
        }
        i += dir > 0 ? 1 : dir < 0 ? -1 : 0;
        i = std::clamp<std::int64_t>(i, 0, node::zoomLevels.size() - 1);
        vp_.SetZoom(node::zoomLevels[static_cast<std::size_t>(i)].factor, x, y, picW_, picH_);
    }
    rememberViewSoon();
    ui.ZoomIndex(i);
    ui.Redraw();
}

bool remote::pan(int dx, int dy) {
    std::lock_guard lock(mu_);
    return vp_.Pan(dx, dy, picW_, picH_);
}

// Also keeps the picture size, which later zoom, pan and stream width calculations use.
node::Placement remote::place(int w, int h) {
    std::lock_guard lock(mu_);
    picW_ = w;
    picH_ = h;
    return vp_.Place(w, h);
}

// Maps a window point to a fraction of the picture, both edges included. A point outside it, or a
// picture without a size yet, gives the default result, whose last field is not set to true.
PointFraction remote::fraction(int x, int y, int w, int h) {
    std::lock_guard lock(mu_);
    if (vp_.W <= 0 || vp_.H <= 0) return {};
    const auto [fx, fy] = vp_.Fraction(x, y, w, h);
    if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return {};
    return {fx, fy, true};
}

std::int64_t remote::monitor() const {
    std::lock_guard lock(mu_);
    return mon_;
}

// A size of zero or less is ignored, so the last usable one stays in force.
void remote::resized(int w, int h) {
    if (w <= 0 || h <= 0) return;
    std::lock_guard lock(mu_);
    picW_ = w;
    picH_ = h;
}

// Cuts the stream when the width wanted now differs enough from the width asked for: with 1200
// asked, 1208 keeps the stream and 1209 ends it. A recorded width of 0 means there is nothing to
// compare with.
void remote::settled(int w, int h) {
    resized(w, h);
    int asked = 0, want = 0;
    {
        std::lock_guard lock(mu_);
        asked = streamW_;
        want = wantQualityLocked().W;
    }
    // A few pixels either way are not worth a new stream.
    if (asked > 0 && want > 0 && conn_ && std::abs(want - asked) > 8) conn_->StopStream();
}

void remote::toggleSysKeys(screenUI& ui) {
    bool on = false;
    {
        std::lock_guard lock(mu_);
        // The new value is copied under the lock, so the button and the note describe the same
        // state.
        on = sysKeys_ = !sysKeys_;
    }
    ui.SysKeys(sysKeysTitle(on), on);
    say(ui, lang::T(on ? "remote.syskeys.said.there" : "remote.syskeys.said.here"), false);
}

void remote::sysKeysRefused(screenUI& ui) {
    bool was = false;
    {
        std::lock_guard lock(mu_);
        was = sysKeys_;
        sysKeys_ = false;
    }
    ui.SysKeys(sysKeysTitle(false), false);
    // The button is reset every time, but the note appears only if the keys were on, so repeated
    // refusals do not repeat it.
    if (was) say(ui, lang::T("remote.syskeys.refused"), true);
}

base::Status remote::startSound() {
    if (!opt_.Sound) return base::Fail("звук в этой программе не подключён");
    if (!conn_) return base::Fail("нет соединения");
    return opt_.Sound->Start(*conn_, link_);
}

void remote::toggleSound(screenUI& ui) {
    bool muted = false;
    {
        std::lock_guard lock(mu_);
        muted = muted_ = !muted_;
    }
    ui.Sound(soundTitle(muted));
    // Saved before the sound is started: if the start fails, the choice is still remembered as on,
    // and resumeSound goes by that choice.
    saveView();
    if (!muted) {
        if (auto st = startSound(); !st) {
            base::Logf("Звук: не поднялся: %v", st.error().Message());
            say(ui, lang::T("remote.sound.failed", st.error()), true);
        }
        return;
    }
    if (opt_.Sound) opt_.Sound->Stop();
    say(ui, lang::T("remote.sound.muted"), false);
}

// Starts the sound unless it is muted. A failure is only logged, with no note in the window.
void remote::resumeSound() {
    bool muted = false;
    {
        std::lock_guard lock(mu_);
        muted = muted_;
    }
    if (muted || !conn_) return;
    if (auto st = startSound(); !st) {
        base::Logf("Звук: запомненный за этим компьютером звук не поднялся: %v",
                   st.error().Message());
    }
}

std::shared_ptr<node::FilesClient> remote::filesSession() {
    {
        std::lock_guard lock(mu_);
        if (!conn_ || closing_) return nullptr;
    }
    // A client holds no connection between its operations, so a fresh one
    // per caller costs nothing; each operation opens its own connection to
    // the host's file service over the session's route and password.
    auto s = std::make_shared<node::FilesClient>();
    // The client may outlive the window. The weak reference keeps it from holding the connection
    // open, and a dial after that fails with an error; the link itself is shared and stays valid.
    s->Dial = [c = std::weak_ptr<Conn>(conn_),
               link = link_]() -> base::Result<std::unique_ptr<base::Conn>> {
        const auto held = c.lock();
        if (!held) return base::Fail("окно закрыто");
        return held->FilesConn(*link);
    };
    s->Translate = catalogueTranslator();
    return s;
}

void remote::putClipImage(screenUI& ui) {
    const std::string text = clip_ ? clip_->putImage() : lang::T("clip.push.board.none");
    say(ui, text, false);
}

}  // namespace app
