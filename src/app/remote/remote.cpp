// The viewer session: its parts joined, its four loops, the notices, sound
// and system keys, parking and closing.
#include "app/remote/remote.h"

#include "node/sound/sessionsound.h"

#include "app/remote/remoteclip.h"
#include "app/text/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "node/dial/link.h"
#include "node/files/client.h"
#include "node/screen/streamclient.h"
#include "node/sharedenv.h"

namespace app {

namespace {

// A successful status carries no message of its own, so the log line then uses the given text for
// a plain end.
std::string reasonOf(const base::Status& st, std::string_view ended) {
    return st ? std::string(ended) : st.error().Message();
}

}  // namespace

std::string soundTitle(bool muted) {
    return lang::T(muted ? "remote.sound.off" : "remote.sound.on");
}

std::string sysKeysTitle(bool on) {
    return lang::T(on ? "remote.syskeys.there" : "remote.syskeys.here");
}

std::shared_ptr<remote> newRemote(std::shared_ptr<node::HostConn> conn,
                                  std::shared_ptr<view::Screen> scr, std::string title,
                                  std::int64_t mon, RemoteOptions o) {
    // The constructor is private and opened only to this friend, so a plain new is used where
    // make_shared would not compile.
    std::shared_ptr<remote> r(
        new remote(std::move(conn), std::move(scr), std::move(title), mon, std::move(o)));
    // The saved view is looked up by the connection's ID, so without a connection the defaults
    // stay.
    if (r->conn_) r->restore();
    return r;
}

// Members are initialised in the order the class declares them, and later ones use the earlier:
// link_ reads conn_, because the parameter conn is already moved from, and the parts take opt_,
// timers_ and stopped_. Several callbacks capture this and reach stream_ or mu_; the one given to
// status_ names stream_ before it is constructed, so it must not run until construction is over.
remote::remote(std::shared_ptr<node::HostConn> conn, std::shared_ptr<view::Screen> scr,
               std::string title, std::int64_t mon, RemoteOptions o)
    : conn_(std::move(conn)),
      link_(conn_ ? std::make_shared<node::Link>(conn_->Times(), conn_->Keys())
                  : std::make_shared<node::Link>()),
      title_(std::move(title)),
      opt_(std::move(o)),
      book_(opt_.Book ? opt_.Book : std::make_shared<node::Book>("")),
      timers_(opt_.Timers ? opt_.Timers
                          : std::make_shared<base::Timers>(base::Timers::AtEnd::Drop)),
      status_(*timers_, opt_.Times.NoteFor, [this] { return stream_.describe(title_); }),
      reconnect_(status_, stopped_, opt_.Now, [this](std::chrono::nanoseconds d) { sleep(d); },
                 {opt_.Times.RetryStep, opt_.Times.RetryMaxSteps, opt_.Times.RetryPoll}),
      stream_(
          conn_, link_, std::move(scr), mon, status_, reconnect_, stopped_,
          [this](std::chrono::nanoseconds d) { sleep(d); }, opt_.Times.StreamRetry),
      memory_(book_, conn_ ? conn_->ID() : std::string(), *timers_, opt_.Times.PlaceSaveDelay,
              stopped_,
              [this] {
                  // Quality and zoom are fetched before mu_ is taken, so the session's lock is
                  // never held during a call into stream_. The quality indexes qualityPresets
                  // unchecked and must stay within that table.
                  viewMemory::viewed v{
                      std::string(qualityPresets[static_cast<std::size_t>(stream_.quality())].Name),
                      stream_.zoom()};
                  std::lock_guard lock(mu_);
                  v.muted = muted_;
                  return v;
              }),
      clip_(
          [conn = conn_](const node::CmdRecord& rec) {
              if (conn) conn->postEvent(rec);
          },
          [this] { return filesSession(); }, opt_.Board, opt_.Env, opt_.ClipRemovals) {}

remote::~remote() {
    // A second close would stop the process-wide sound link again, perhaps
    // under a newer window.
    if (!done()) close();
    // stopped_ is raised by now, by this destructor or an earlier close. Without that keepAlive
    // would go on ticking and this wait would not end.
    loops_.Wait();
    clip_.Wait();
    memory_.wait();
    // Timers given from outside may outlive the session: none may fire into it.
    status_.stopTimers();
    memory_.stopTimers();
    // The session's own timer thread ends here, after any callback it is
    // running, while every member is still alive.
    timers_.reset();
}

// Runs before Start, so no loop sees the view half restored. Without a saved place everything
// keeps its default.
void remote::restore() {
    const auto p = memory_.restore();
    if (!p) return;
    // The preset is saved by name and turned back into an index here, so reordering the table does
    // not change a user's choice. If the saved name now stands at index 2, quality becomes 2; a
    // name no longer in the table leaves kDefaultQuality.
    std::int64_t quality = kDefaultQuality;
    for (std::size_t i = 0; i < qualityPresets.size(); ++i) {
        if (qualityPresets[i].Name == p->Quality) quality = static_cast<std::int64_t>(i);
    }
    stream_.restore(quality, p->Zoom);
    std::lock_guard lock(mu_);
    muted_ = p->Muted;
}

// ui_ keeps the window object alive while the loops use the bare reference w; the destructor joins
// them before ui_ goes. A second call would replace ui_ under running loops and start each loop
// twice.
void remote::Start(std::shared_ptr<screenUI> ui) {
    ui_ = std::move(ui);
    screenUI& w = *ui_;
    loops_.Go([this, &w] { streamLoop(w); });
    loops_.Go([this, &w] { noticeLoop(w); });
    loops_.Go([this] { keepAlive(); });
    if (clip_.HasBoard()) loops_.Go([this] { clipLoop(stopped_); });
}

// The parts get their waiting through this method. A supplied Sleep is not woken by closing here,
// so callers have to check for closing after the wait in either case.
void remote::sleep(std::chrono::nanoseconds d) {
    if (opt_.Sleep) {
        opt_.Sleep(d);
    } else {
        // Closing wakes the sleeper, whose caller then sees it.
        stopped_.WaitFor(d);
    }
}

void remote::streamLoop(screenUI& ui) {
    stream_.run(ui);
}

void remote::gotHeaderForTests(screenUI& ui, const node::StreamHdr& h) {
    stream_.header(ui, h);
}

// The wait comes before the post, so with the default of 8 seconds the first "state" goes out 8
// seconds after the loop starts.
void remote::keepAlive() {
    // Closing raises stopped_, so the wait ends at once instead of at the
    // next tick; parking does not stop the keep-alive.
    while (!stopped_.WaitFor(opt_.Times.KeepAliveEvery)) {
        if (conn_) conn_->postEvent(node::CmdPlain{"state"});
    }
}

void remote::clipLoop(const base::Done& stop) {
    if (!conn_) return;
    clip_.Watch(stop, [this](const std::vector<std::string>& paths) { offerClipFiles(paths); });
}

// Each round listens until the connection ends, then lets reconnect_ decide whether there is
// another round. Notices are handled inside Listen, on this loop's thread.
void remote::noticeLoop(screenUI& ui) {
    for (;;) {
        if (done() || !conn_) return;
        const auto st = conn_->Listen([this, &ui](const node::Notice& n) { notice(ui, n); });
        // close() also ends the connection; this check keeps that from being logged and handled as
        // a loss.
        if (done()) return;
        base::Logf("Пульт: управление потеряно: %v", reasonOf(st, "соединение закрыто"));
        ui.ForgetHeld();
        switch (reconnect_.regain(*conn_, ui)) {
            // The break leaves only the switch, so the outer loop goes round and listens again on
            // the same connection object.
            case reconnector::outcome::restored:
                break;
            case reconnector::outcome::closing:
                return;
            case reconnector::outcome::park:
                park(ui);
                return;
        }
    }
}

bool remote::waitBeforeRetry(int n) {
    return reconnect_.waitBeforeRetry(n);
}

bool remote::done() const {
    return stopped_.Raised();
}

// Does not raise stopped_, so done() stays false and the keep-alive and clipboard loops run until
// close. The reason returned by reconnect_ picks the text that stays in the status line.
void remote::park(screenUI& ui) {
    const std::string why = reconnect_.park();
    stream_.stopStream();
    if (opt_.Sound) opt_.Sound->Stop();
    status_.park(ui, powerParkedText(why));
    base::Logf("Питание: %s — автоподключение остановлено", why);
}

// stopped_ is raised first, so that a loop woken by the stops below finds done() true and leaves
// instead of reconnecting. Closing the connection comes after the link and stream are stopped, and
// the wait for running saves comes last.
void remote::close() {
    stopped_.Raise();
    status_.close();
    link_->Stop();
    memory_.close();
    if (opt_.Sound) opt_.Sound->Stop();
    stream_.stopStream();
    if (conn_) conn_->Close();
    memory_.wait();
}

// The clipboard part sees every notice first, whatever its type; the chain below then acts on the
// types it knows and ignores the rest. Slow work here would hold up the notice loop, so the answer
// to "clipneed" runs as a task of its own, with a copy of the notice that outlives this call.
void remote::notice(screenUI& ui, const node::Notice& n) {
    clip_.Notice(n);
    if (n.T == "clipneed") {
        // Answered even without a clipboard here: the host waits for it.
        loops_.Go([this, need = n] { answerClipNeed(need); });
    } else if (n.T == "blank") {
        base::Logf("Затемнение: %v %s", n.On, n.Error);
    } else if (n.T == "error") {
        if (n.Error.empty()) return;
        base::Logf("Пульт: отказ: %s", n.Error);
        say(ui, n.Error, true);
    } else if (n.T == "power") {
        reconnect_.powerNotice(n);
        // Only a later loss of the connection gives the notice a meaning.
        base::Logf("Питание: тот компьютер сообщил: %s (%s)", n.What, n.By);
    } else if (n.T == "state") {
        stateNotice(ui, n);
    }
}

void remote::stateNotice(screenUI& ui, const node::Notice& n) {
    // An empty name skips the whole identity update, even if a number came with it; a number of 0
    // counts as not given. With name "A" and number 5 known, a notice of "A" and 0 changes
    // nothing, while "A" and 7 sets the number to 7.
    bool identity = false;
    // The node::HostConn guards its name and number with a lock of its own, so its
    // readers on other threads never see them half written.
    if (conn_ && !n.Name.empty() &&
        (n.Name != conn_->Name() || (n.Num != 0 && n.Num != conn_->Number()))) {
        identity = true;
        conn_->SetName(n.Name);
        if (n.Num != 0) conn_->SetNumber(n.Num);
    }
    status_.blocked(ui, n.Blocked);
    // Last, because the address book may block and the status line should not wait for it.
    // identity is set only with a connection, so conn_ is not null here.
    if (identity) book_->Remember(conn_->ID(), n.Num, n.Name, conn_->Addr());
}

void remote::show(screenUI& ui) {
    status_.show(ui);
}

std::pair<std::string, bool> remote::statusLineForTests() const {
    return status_.line();
}

void remote::say(screenUI& ui, const std::string& text, bool warn) {
    status_.say(ui, text, warn);
}

void remote::setNote(screenUI& ui, const std::string& text, bool warn) {
    status_.setNote(ui, text, warn);
}

// The parts are read one after another under their own locks, so a change made meanwhile may show
// in one field and not in another.
RemoteView remote::view() const {
    RemoteView v;
    v.Quality = stream_.quality();
    v.Zoom = stream_.zoom();
    {
        std::lock_guard lock(mu_);
        v.Muted = muted_;
        v.SysKeys = sysKeys_;
    }
    v.Win = memory_.place();
    return v;
}

void remote::chooseMonitor(std::int64_t index) {
    stream_.chooseMonitor(index);
}

void remote::chooseQuality(std::int64_t index) {
    // An empty result means there is nothing to save or restart. Otherwise the view is saved, and
    // the value inside tells whether the stream has to be restarted as well.
    const auto changed = stream_.chooseQuality(index);
    if (!changed) return;
    saveView();
    if (*changed) stream_.restart();
}

// Runs on the main thread, so the save is only scheduled, unlike the immediate one in
// chooseQuality. A rejected index leaves the window untouched.
void remote::chooseZoom(screenUI& ui, std::int64_t index) {
    if (!stream_.chooseZoom(index)) return;
    rememberViewSoon();
    ui.ZoomIndex(index);
    ui.Redraw();
}

// The stream works out the new zoom and returns the index the window's zoom control should show.
void remote::zoomBy(screenUI& ui, int dir, int x, int y) {
    const std::int64_t i = stream_.zoomBy(dir, x, y);
    rememberViewSoon();
    ui.ZoomIndex(i);
    ui.Redraw();
}

bool remote::pan(int dx, int dy) {
    return stream_.pan(dx, dy);
}

view::Placement remote::place(int w, int h) {
    return stream_.place(w, h);
}

PointFraction remote::fraction(int x, int y, int w, int h) {
    return stream_.fraction(x, y, w, h);
}

std::int64_t remote::monitor() const {
    return stream_.monitor();
}

void remote::resized(int w, int h) {
    stream_.resized(w, h);
}

void remote::settled(int w, int h) {
    stream_.settled(w, h);
}

void remote::toggleSysKeys(screenUI& ui) {
    bool on = false;
    {
        std::lock_guard lock(mu_);
        // The new value is copied out under the lock, so the title and the note describe this very
        // switch, and the window is called with the lock free.
        on = sysKeys_ = !sysKeys_;
    }
    ui.SysKeys(sysKeysTitle(on), on);
    say(ui, lang::T(on ? "remote.syskeys.said.there" : "remote.syskeys.said.here"), false);
}

// The button is reset in any case, but the note appears only if the keys were on, so repeated
// refusals do not repeat it.
void remote::sysKeysRefused(screenUI& ui) {
    bool was = false;
    {
        std::lock_guard lock(mu_);
        was = sysKeys_;
        sysKeys_ = false;
    }
    ui.SysKeys(sysKeysTitle(false), false);
    if (was) say(ui, lang::T("remote.syskeys.refused"), true);
}

// Dereferences opt_.Sound unchecked; both callers, toggleSound and resumeSound, test it first.
base::Status remote::startSound() {
    if (!conn_) return base::Fail(lang::T("remote.sound.noconn"));
    return opt_.Sound->Start(*conn_, link_);
}

void remote::toggleSound(screenUI& ui) {
    bool muted = false;
    {
        std::lock_guard lock(mu_);
        muted = muted_ = !muted_;
    }
    ui.Sound(soundTitle(muted));
    // Saved before the sound is started, so the user's choice is kept even if starting fails.
    // muted_ then stays false as well, and the next press mutes.
    saveView();
    if (!muted) {
        if (!opt_.Sound) {
            say(ui, lang::T("remote.sound.unsupported"), true);
            return;
        }
        if (auto st = startSound(); !st) {
            base::Logf("Звук: не поднялся: %v", st.error().Message());
            say(ui, lang::T("remote.sound.failed", st.error()), true);
        }
        return;
    }
    if (opt_.Sound) opt_.Sound->Stop();
    say(ui, lang::T("remote.sound.muted"), false);
}

// Brings back sound that was on when the view was saved. A failure is only logged, as there is no
// window here to show a note in.
void remote::resumeSound() {
    bool muted = false;
    {
        std::lock_guard lock(mu_);
        muted = muted_;
    }
    if (muted || !conn_ || !opt_.Sound) return;
    if (auto st = startSound(); !st) {
        base::Logf("Звук: запомненный за этим компьютером звук не поднялся: %v",
                   st.error().Message());
    }
}

std::shared_ptr<node::FilesClient> remote::filesSession() {
    if (!conn_ || done()) return nullptr;
    // A client holds no connection between its operations, so a fresh one
    // per caller costs nothing; each operation opens its own connection to
    // the host's file service over the session's route and password.
    auto s = std::make_shared<node::FilesClient>();
    // The dial goes through link_, so close() stops file transfers too, even for a client handed
    // out earlier.
    s->Dial = node::DialWhileOpen(conn_, link_, node::HostService::Files, "окно закрыто");
    s->Translate = catalogueTranslator();
    return s;
}

void remote::putClipImage(screenUI& ui) {
    // An empty translator stands in when there is no Env. Every outcome, failures included, is
    // shown as an ordinary note and not as a warning.
    const node::Translator none;
    say(ui, clipPushText(clip_.PushImage(), opt_.Env ? opt_.Env->Translate : none), false);
}

void remote::offerClipFiles(const std::vector<std::string>& paths) {
    clip_.Offer(paths);
}

void remote::answerClipNeed(const node::Notice& need) {
    clip_.AnswerNeed(need);
}

void remote::saveView() {
    memory_.saveView();
}

void remote::rememberViewSoon() {
    memory_.saveViewSoon();
}

void remote::rememberPlace(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                           bool full) {
    memory_.rememberPlace(x, y, w, h, full);
}

void remote::savePlace() {
    memory_.savePlace();
}

void remote::savePlaceSoon() {
    memory_.savePlaceSoon();
}

}  // namespace app
