/*
 * Connects window callbacks to the active viewer session and passes that session's output back to
 * the native window. openRemote installs the session before it opens the window, because the
 * window calls goWindowReady while opening and that call starts the session. Quick callbacks act
 * at once on a copy of active_, while slower ones go through background to tasks_. Input callbacks
 * also record held buttons and keys, so that goFocusLost can release them. mu_ covers active_ and
 * the held sets and is released before calls into the session or the window.
 */
#include "app/remote/windowbridge.h"

#include <utility>
#include <vector>

#include "app/remote/keynames.h"
#include "app/text/uilang.h"
#include "lang/lang.h"
#include "node/cmd/viewerlines.h"
#include "node/dial/hostconn.h"
#include "view/picture.h"
#include "view/viewport.h"

namespace app {

// Forwards the session's window updates to the native calls. Forgetting held input has to clear
// both sides: the bridge's sets, which goFocusLost reads, and the window's own record. Both
// references are plain, so the bridge and the native window must outlive it.
class WindowBridge::UI final : public screenUI {
  public:
    UI(NativeRemote& n, WindowBridge& b) : n_(n), b_(b) {}
    void ForgetHeld() override {
        b_.forgetHeld();
        n_.uiForgetHeld();
    }
    void Monitors(const std::vector<std::string>& labels, std::int64_t selected) override {
        n_.uiSetMonitors(labels, static_cast<int>(selected));
    }
    void Redraw() override { n_.uiRedraw(); }
    void Sound(const std::string& title) override { n_.uiSetSound(title); }
    void Status(const std::string& text, bool warn) override { n_.uiSetStatus(text, warn); }
    void SysKeys(const std::string& title, bool on) override { n_.uiSetSysKeys(title, on); }
    void ZoomIndex(std::int64_t index) override { n_.uiSetZoomIndex(static_cast<int>(index)); }

  private:
    NativeRemote& n_;
    WindowBridge& b_;
};

namespace {

class NativeCanvas final : public view::Canvas {
  public:
    explicit NativeCanvas(NativeRemote& n) : n_(n) {}
    bool Begin(std::uint64_t gen) override { return n_.uiPicBegin(gen); }
    Buffer Make(int w, int h) override {
        Buffer b = n_.uiPicBuffer(w, h);
        // A buffer without pixels or with a stride of zero or less is passed on as an empty one,
        // so the drawing side has a single failure form to test for.
        if (!b.pix || b.stride <= 0) return {};
        return b;
    }
    void End() override { n_.uiPicEnd(); }
    void Present(const base::Rect& part) override { n_.uiPicPresent(part); }

  private:
    NativeRemote& n_;
};

class NativeVideo final : public view::VideoSink {
  public:
    explicit NativeVideo(NativeRemote& n) : n_(n) {}
    void Frame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
               std::span<const std::uint8_t> avcc, bool key) override {
        if (avcc.empty()) return;
        n_.uiVideoFrame(sps, pps, avcc, key);
    }
    void Stop() override { n_.uiVideoStop(); }

  private:
    NativeRemote& n_;
};

}  // namespace

WindowBridge::WindowBridge(RemoteOptions opts) : opts_(std::move(opts)) {}

WindowBridge::~WindowBridge() {
    close();
}

// Takes the session out of active_ first, so that callbacks arriving from now on find none. The
// session is closed without mu_, since forgetHeld takes that lock and it is not recursive. Waiting
// comes last: queued tasks hold their own reference to the session and may still call the window
// until they return. A second call finds no session and only waits.
void WindowBridge::close() {
    std::shared_ptr<remote> s;
    {
        std::lock_guard lock(mu_);
        s = std::move(active_);
    }
    if (s) s->close();
    s.reset();
    tasks_.Wait();
}

std::shared_ptr<remote> WindowBridge::session() const {
    std::lock_guard lock(mu_);
    return active_;
}

std::set<std::string> WindowBridge::heldButtonsForTests() const {
    std::lock_guard lock(mu_);
    return buttons_;
}

std::set<std::string> WindowBridge::heldKeysForTests() const {
    std::lock_guard lock(mu_);
    return keys_;
}

// After this goFocusLost has nothing to release, so no release events go out for input pressed
// before the call.
void WindowBridge::forgetHeld() {
    std::lock_guard lock(mu_);
    buttons_.clear();
    keys_.clear();
}

void WindowBridge::openRemote(std::shared_ptr<node::HostConn> conn,
                              std::shared_ptr<view::Screen> screen, const std::string& title,
                              std::int64_t mon) {
    NativeRemote& n = *native_;
    // Closing comes before active_ is replaced: the old window's goClosing must find the old
    // session, or it would end the new one.
    n.uiRemoteClose();
    if (!ui_) ui_ = std::make_shared<UI>(n, *this);

    auto s = newRemote(std::move(conn), screen, title, mon, opts_);
    {
        // The new session must be in place before uiRemoteOpen, which calls goWindowReady before
        // it returns. The held sets start empty, as nothing has been pressed through this session
        // yet.
        std::lock_guard lock(mu_);
        active_ = s;
        buttons_.clear();
        keys_.clear();
    }
    if (screen) {
        // The outputs are attached before the window opens, and so before goWindowReady starts the
        // session.
        screen->Attach(std::make_shared<NativeCanvas>(n), std::make_shared<NativeVideo>(n));
    }
    // Runs as a task so that opening the window does not wait for it; the captured pointer keeps
    // the session alive meanwhile.
    tasks_.Go([s] { s->resumeSound(); });

    const RemoteView v = s->view();
    RemoteOpenArgs a;
    a.Title = title;
    for (const auto& p : qualityPresets)
        a.QualityNames.push_back(qualityName(std::string(p.Name)));
    a.QualityIndex = static_cast<int>(v.Quality);
    for (const auto& z : view::zoomLevels)
        a.ZoomNames.push_back(zoomName(std::string(z.label)));
    a.ZoomIndex = static_cast<int>(view::ZoomIndex(v.Zoom));
    a.SoundTitle = soundTitle(v.Muted);
    a.SysKeysTitle = sysKeysTitle(v.SysKeys);
    a.SysKeysTip = lang::T("remote.syskeys.tip");
    a.FilesTitle = lang::T("remote.files");
    a.ImageTitle = lang::T("remote.clipimage");
    a.QuitTitle = lang::T("menu.quit");
    a.ConnectingText = lang::T("remote.status.connecting");
    // Without a saved place the four numbers stay 0, which makes the window open centred.
    if (v.Win) {
        a.X = static_cast<int>(v.Win->X);
        a.Y = static_cast<int>(v.Win->Y);
        a.W = static_cast<int>(v.Win->W);
        a.H = static_cast<int>(v.Win->H);
        a.Full = v.Win->Full;
    }
    n.uiRemoteOpen(a);
}

void WindowBridge::runWindow(std::shared_ptr<node::HostConn> conn,
                             std::shared_ptr<view::Screen> screen, const std::string& title,
                             std::int64_t mon) {
    openRemote(std::move(conn), std::move(screen), title, mon);
    native_->uiRemoteLoop();
}

// Picks the session when the callback arrives, not when the task runs, so a choice made in one
// window cannot reach a session opened later. The task shares ownership of the session and of ui_,
// which keeps both alive until fn returns. With no session nothing is queued.
void WindowBridge::background(std::function<void(remote&, screenUI&)> fn) {
    auto s = session();
    if (!s) return;
    auto ui = ui_;
    tasks_.Go([s = std::move(s), ui = std::move(ui), fn = std::move(fn)] { fn(*s, *ui); });
}

void WindowBridge::goWindowReady(int w, int h) {
    auto s = session();
    if (!s) return;
    // The size is handed over before Start, so the session knows its window when its work begins.
    s->resized(w, h);
    s->Start(ui_);
    const bool on = s->view().SysKeys;
    // RemoteOpenArgs carries only the title of this switch, so its on or off state is set here,
    // once the window exists.
    ui_->SysKeys(sysKeysTitle(on), on);
}

void WindowBridge::goWindowPlace(int x, int y, int w, int h, bool full) {
    if (auto s = session()) s->rememberPlace(x, y, w, h, full);
}

void WindowBridge::goResized(int w, int h) {
    if (auto s = session()) s->resized(w, h);
}

void WindowBridge::goSettled(int w, int h) {
    background([w, h](remote& s, screenUI&) { s.settled(w, h); });
}

// Empties active_ under the lock and closes the session outside it. A repeated call finds null and
// does nothing, and the session object lives on while tasks still hold it.
void WindowBridge::goClosing() {
    std::shared_ptr<remote> s;
    {
        std::lock_guard lock(mu_);
        s = std::move(active_);
        active_ = nullptr;
    }
    if (s) s->close();
}

void WindowBridge::goPlace(int w, int h, PlaceRect& out) {
    auto s = session();
    if (!s) return;
    const view::Placement p = s->place(w, h);
    out = {p.x, p.y, p.w, p.h};
}

bool WindowBridge::goFraction(int w, int h, int x, int y, double& fx, double& fy) {
    auto s = session();
    if (!s) return false;
    const PointFraction f = s->fraction(x, y, w, h);
    // The range is checked as well as Inside, and fx and fy are written only after both pass. For
    // example 0.5 and 0.25 are accepted, while an X of 1.2 gives false and leaves the caller's
    // values alone.
    if (!f.Inside || f.X < 0 || f.X > 1 || f.Y < 0 || f.Y > 1) return false;
    fx = f.X;
    fy = f.Y;
    return true;
}

bool WindowBridge::goPanBy(int dx, int dy) {
    auto s = session();
    // Redraws only if the picture moved, so dragging a picture that cannot pan costs no repaint.
    if (!s || !s->pan(dx, dy)) return false;
    native_->uiRedraw();
    return true;
}

void WindowBridge::goZoomWheel(int dir, int x, int y) {
    if (auto s = session()) s->zoomBy(*ui_, dir, x, y);
}

void WindowBridge::goPickMonitor(int index) {
    background([index](remote& s, screenUI&) { s.chooseMonitor(index); });
}

void WindowBridge::goPickQuality(int index) {
    background([index](remote& s, screenUI&) { s.chooseQuality(index); });
}

void WindowBridge::goPickZoom(int index) {
    if (auto s = session()) s->chooseZoom(*ui_, index);
}

void WindowBridge::goToggleSound() {
    background([](remote& s, screenUI& ui) { s.toggleSound(ui); });
}

void WindowBridge::goOpenFiles() {
    auto s = session();
    if (s && openFiles_) openFiles_(s->conn());
}

void WindowBridge::goPutClipImage() {
    background([](remote& s, screenUI& ui) { s.putClipImage(ui); });
}

void WindowBridge::goToggleSysKeys() {
    background([](remote& s, screenUI& ui) { s.toggleSysKeys(ui); });
}

void WindowBridge::goSysKeysRefused() {
    background([](remote& s, screenUI& ui) { s.sysKeysRefused(ui); });
}

void WindowBridge::goPointer(double fx, double fy) {
    auto s = session();
    if (!s || !s->conn()) return;
    // The fractions are sent together with the index of the monitor shown at this moment.
    s->conn()->postMove(fx, fy, static_cast<int>(s->monitor()));
}

// The held set changes even without a session, and the session is read under the same lock.
// Posting happens after the lock is released. A second press of a held button leaves the set as it
// is but is still posted.
void WindowBridge::goButton(const std::string& name, bool down) {
    std::shared_ptr<remote> s;
    {
        std::lock_guard lock(mu_);
        if (down) {
            buttons_.insert(name);
        } else {
            buttons_.erase(name);
        }
        s = active_;
    }
    if (s && s->conn()) s->conn()->postEvent(node::CmdButton{down ? "press" : "release", name});
}

void WindowBridge::goScroll(int n) {
    auto s = session();
    if (!s || n == 0 || !s->conn()) return;
    s->conn()->postEvent(node::CmdScroll{"scroll", n}, true, n);
}

void WindowBridge::goText(const std::string& text) {
    auto s = session();
    if (!s || text.empty() || !s->conn()) return;
    s->conn()->postEvent(node::CmdText{"text", text});
}

// Works like goButton for keys: a repeating key posts keydown each time but is held once, so a
// focus loss sends one keyup for it. goKeyCode and goModifier end up here too, which puts their
// keys in the same set.
void WindowBridge::goKey(const std::string& name, bool down) {
    if (name.empty()) return;
    std::shared_ptr<remote> s;
    {
        std::lock_guard lock(mu_);
        if (down) {
            keys_.insert(name);
        } else {
            keys_.erase(name);
        }
        s = active_;
    }
    if (s && s->conn()) s->conn()->postEvent(node::CmdKey{down ? "keydown" : "keyup", name});
}

bool WindowBridge::goKeyCode(int code, bool down) {
    const std::string_view name = keyNameFor(code);
    if (name.empty()) return false;
    goKey(std::string(name), down);
    return true;
}

void WindowBridge::goModifier(int which, bool down) {
    const std::string_view name = modifierName(which);
    if (!name.empty()) goKey(std::string(name), down);
}

// Swapping with empty sets takes the held input and clears it in one step, so a second focus loss
// sends nothing. With one button and two keys held, it posts one release and then two keyups. The
// sets are emptied even when there is no session or connection to tell.
void WindowBridge::goFocusLost() {
    std::shared_ptr<remote> s;
    std::set<std::string> buttons, keys;
    {
        std::lock_guard lock(mu_);
        s = active_;
        buttons.swap(buttons_);
        keys.swap(keys_);
    }
    if (!s || !s->conn()) return;
    for (const auto& b : buttons)
        s->conn()->postEvent(node::CmdButton{"release", b});
    for (const auto& k : keys)
        s->conn()->postEvent(node::CmdKey{"keyup", k});
}

}  // namespace app
