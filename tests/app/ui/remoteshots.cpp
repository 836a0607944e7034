// Takes pictures of the remote-control window on the X display, in English
// and in Russian: remote-<lang>.png (three monitors, a picture of a desktop
// fitted into the view, the status line) and remoterefused-<lang>.png (no
// picture yet, the system-keys refusal shown as a warning) and
// remotesound-<lang>.png (sound switched on by a session whose connection
// is gone, its failure shown as the session words it). The strip's texts
// come from the same functions the window bridge opens it with.
// Usage: remoteshots <folder>
#include <QApplication>
#include <QTest>
#include <cstdio>

#include "app/remote/remote.h"
#include "app/remote/screenui.h"
#include "app/text/uilang.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/remotenative.h"
#include "app/ui/remotewindow.h"
#include "lang/lang.h"
#include "node/sound/sessionsound.h"
#include "shots.h"
#include "view/viewport.h"

namespace {

constexpr int kPicW = 1600, kPicH = 900;

// Plays the session: the picture fitted into the view, centred.
struct Fitted final : app::RemoteCallbacks {
    void goWindowReady(int, int) override {}
    void goWindowPlace(int, int, int, int, bool) override {}
    void goResized(int, int) override {}
    void goSettled(int, int) override {}
    void goClosing() override {}
    void goPlace(int w, int h, app::PlaceRect& out) override {
        const double s = std::min(double(w) / kPicW, double(h) / kPicH);
        const int pw = static_cast<int>(kPicW * s), ph = static_cast<int>(kPicH * s);
        out = {(w - pw) / 2, (h - ph) / 2, pw, ph};
    }
    bool goFraction(int, int, int, int, double&, double&) override { return false; }
    bool goPanBy(int, int) override { return false; }
    void goZoomWheel(int, int, int) override {}
    void goPickMonitor(int) override {}
    void goPickQuality(int) override {}
    void goPickZoom(int) override {}
    void goToggleSound() override {}
    void goOpenFiles() override {}
    void goPutClipImage() override {}
    void goToggleSysKeys() override {}
    void goSysKeysRefused() override {}
    void goPointer(double, double) override {}
    void goButton(const std::string&, bool) override {}
    void goScroll(int) override {}
    void goText(const std::string&) override {}
    void goKey(const std::string&, bool) override {}
    bool goKeyCode(int, bool) override { return false; }
    void goModifier(int, bool) override {}
    void goFocusLost() override {}
};

// Hands what the session shows to the window, as the window bridge does.
struct ToWindow final : app::screenUI {
    explicit ToWindow(ui::RemoteNativeQt& n) : native(n) {}
    void ForgetHeld() override {}
    void Monitors(const std::vector<std::string>& labels, std::int64_t selected) override {
        native.uiSetMonitors(labels, static_cast<int>(selected));
    }
    void Redraw() override {}
    void Sound(const std::string& title) override { native.uiSetSound(title); }
    void Status(const std::string& text, bool warn) override { native.uiSetStatus(text, warn); }
    void SysKeys(const std::string& title, bool on) override { native.uiSetSysKeys(title, on); }
    void ZoomIndex(std::int64_t) override {}
    ui::RemoteNativeQt& native;
};

// A sound link that is installed; the session never reaches it without a
// connection.
struct NoSound final : node::SessionSound {
    base::Status Start(const node::HostConn&, std::shared_ptr<node::Link>) override { return {}; }
    void Stop() override {}
};

app::RemoteOpenArgs openArgs() {
    app::RemoteOpenArgs a;
    a.Title = lang::T("app.title.peer", "office-pc");
    for (const auto& p : app::qualityPresets)
        a.QualityNames.push_back(app::qualityName(std::string(p.Name)));
    a.QualityIndex = 2;
    for (const auto& z : view::zoomLevels)
        a.ZoomNames.push_back(app::zoomName(std::string(z.label)));
    a.ZoomIndex = 0;
    a.SoundTitle = app::soundTitle(false);
    a.SysKeysTitle = app::sysKeysTitle(true);
    a.SysKeysTip = lang::T("remote.syskeys.tip");
    a.FilesTitle = lang::T("remote.files");
    a.ImageTitle = lang::T("remote.clipimage");
    a.QuitTitle = lang::T("menu.quit");
    a.ConnectingText = lang::T("remote.status.connecting");
    return a;
}

// A desktop-like picture: a sky-to-ground gradient, a dark panel along the
// bottom and three windows.
void drawDesktop(ui::RemoteNativeQt& n) {
    auto b = n.uiPicBuffer(kPicW, kPicH);
    if (!b.pix || !n.uiPicBegin(b.gen)) return;
    auto fill = [&](int l, int t, int w, int h, int r, int g, int bl) {
        for (int y = t; y < t + h; ++y)
            for (int x = l; x < l + w; ++x) {
                std::uint8_t* p = b.pix.data.get() + y * b.stride + x * 4;
                p[0] = static_cast<std::uint8_t>(bl);
                p[1] = static_cast<std::uint8_t>(g);
                p[2] = static_cast<std::uint8_t>(r);
                p[3] = 255;
            }
    };
    for (int y = 0; y < kPicH; ++y)
        fill(0, y, kPicW, 1, 40 + y * 60 / kPicH, 90 + y * 80 / kPicH, 160 - y * 60 / kPicH);
    fill(0, kPicH - 40, kPicW, 40, 30, 30, 36);
    fill(120, 100, 700, 460, 236, 236, 236);
    fill(120, 100, 700, 32, 70, 110, 180);
    fill(900, 220, 560, 380, 250, 250, 245);
    fill(900, 220, 560, 32, 190, 80, 60);
    fill(300, 620, 420, 180, 40, 44, 52);
    n.uiPicPresent({0, 0, kPicW, kPicH});
    n.uiPicEnd();
}

bool shoot(ui::RemoteWindow* w, const QString& path) {
    QTest::qWait(300);
    return shots::Save(w->grab(), path);
}

}  // namespace

int main(int argc, char** argv) {
    return shots::Main(argc, argv, "remoteshots", [](const QString& dir) {
        bool ok = true;
        for (const char* code : {"en", "ru"}) {
            lang::Set(code);
            Fitted cb;
            ui::QtMainThread mainThread;
            ui::RemoteNativeQt native(mainThread, cb);
            native.uiRemoteOpen(openArgs());
            ui::RemoteWindow* win = native.windowForTests();
            if (win == nullptr || !QTest::qWaitForWindowExposed(win)) {
                std::fputs("remoteshots: the window was not exposed\n", stderr);
                return false;
            }
            // The refusal as the session says it, before any picture came.
            native.uiSetSysKeys(app::sysKeysTitle(false), false);
            native.uiSetStatus(lang::T("remote.syskeys.refused"), true);
            ok = shoot(win, dir + "/remoterefused-" + code + ".png") && ok;

            // Sound switched off and on again after the connection went.
            {
                app::RemoteOptions o;
                o.Sound = std::make_shared<NoSound>();
                auto session = app::newRemote(nullptr, nullptr, "office-pc", 0, o);
                ToWindow to(native);
                session->toggleSound(to);
                session->toggleSound(to);
                ok = shoot(win, dir + "/remotesound-" + code + ".png") && ok;
                session->close();
            }

            native.uiSetMonitors({lang::T("remote.mon.main", 1), lang::T("remote.mon.n", 2),
                                  lang::T("remote.mon.stitched")},
                                 0);
            native.uiSetSysKeys(app::sysKeysTitle(true), true);
            native.uiSetStatus(lang::T("remote.status.desc", "office-pc", kPicW, kPicH,
                                       lang::T("remote.mon.of", 1, 3)),
                               false);
            drawDesktop(native);
            ok = shoot(win, dir + "/remote-" + code + ".png") && ok;
            native.uiRemoteClose();
        }
        return ok;
    });
}
