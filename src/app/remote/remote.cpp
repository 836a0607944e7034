// The viewer session's life: creation, the stream loop with its header
// callback, the notice loop with reconnection and back-off, the keep-alive,
// the clipboard loop, parking and closing.
#include "app/remote/remote.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/conn.h"
#include "app/remote/remotetimers.h"
#include "app/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/clip/watch.h"
#include "node/screen/streamclient.h"
#include "view/picture.h"

namespace app {

namespace {

std::string reasonOf(const base::Status& st, std::string_view ended) {
    return st ? std::string(ended) : st.error().Message();
}

}  // namespace

std::shared_ptr<remote> newRemote(std::shared_ptr<Conn> conn, std::shared_ptr<view::Screen> scr,
                                  std::string title, std::int64_t mon, RemoteOptions o) {
    std::shared_ptr<remote> r(
        new remote(std::move(conn), std::move(scr), std::move(title), std::move(o)));
    r->mon_ = mon;
    if (r->conn_) {
        if (auto p = r->book_->Get(r->conn_->ID())) r->restoreFrom(*p);
    }
    return r;
}

remote::remote(std::shared_ptr<Conn> conn, std::shared_ptr<view::Screen> scr, std::string title,
               RemoteOptions o)
    : conn_(std::move(conn)),
      link_(conn_ ? std::make_shared<node::Link>(conn_->Times(), conn_->Keys())
                  : std::make_shared<node::Link>()),
      scr_(std::move(scr)),
      title_(std::move(title)),
      opt_(std::move(o)) {
    note_ = lang::T("remote.status.connecting");
    lan_ = conn_ && lanAddr(conn_->Addr());
    book_ = opt_.Book ? opt_.Book : std::make_shared<node::Book>("");
    timers_ = opt_.Timers ? opt_.Timers : threadTimers();
    if (opt_.Board && opt_.Env) {
        board_ = opt_.Board;
        clipWatch_ = std::make_unique<node::ClipWatcher>(*opt_.Env);
        clipWatch_->Board = board_;
        if (opt_.MakeClip) clip_ = opt_.MakeClip(board_, [this] { return filesSession(); });
    }
}

remote::~remote() {
    // A second close would stop the process-wide sound link again, perhaps
    // under a newer window.
    if (!done()) close();
    loops_.Wait();
    tasks_.Wait();
    savers_.Wait();
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(mu_);
        ids.swap(timerIds_);
    }
    // Timers given from outside may outlive the session: none may fire into it.
    for (auto id : ids)
        timers_->Stop(id);
    // The session's own timer thread ends here, after any callback it is
    // running, while every member is still alive.
    timers_.reset();
}

void remote::Start(std::shared_ptr<screenUI> ui) {
    ui_ = std::move(ui);
    screenUI& w = *ui_;
    loops_.Go([this, &w] { streamLoop(w); });
    loops_.Go([this, &w] { noticeLoop(w); });
    loops_.Go([this] { keepAlive(); });
    if (clipWatch_) loops_.Go([this] { clipLoop(stopped_); });
}

void remote::sleep(std::chrono::nanoseconds d) {
    if (opt_.Sleep) {
        opt_.Sleep(d);
    } else {
        // Closing wakes the sleeper, whose caller then sees it.
        stopped_.WaitFor(d);
    }
}

void remote::streamLoop(screenUI& ui) {
    for (;;) {
        bool stop = false;
        QualityPreset want;
        std::int64_t mon = 0, quality = 0;
        {
            std::lock_guard lock(mu_);
            stop = closing_ || parked_;
            want = wantQualityLocked();
            mon = mon_;
            quality = quality_;
            streamW_ = want.W;
        }
        if (stop || !conn_ || !scr_) return;

        const node::StreamOpts so{want.W, want.Q, want.FPS, want.CPU, static_cast<int>(mon)};
        bool opened = false;
        const auto st = conn_->Stream(
            *link_, *scr_,
            [this, &ui, &opened](const node::StreamHdr& h) {
                opened = true;
                gotHeader(ui, h);
            },
            so);

        bool changed = false;
        std::string why;
        {
            std::lock_guard lock(mu_);
            stop = closing_ || parked_;
            changed = mon_ != mon || quality_ != quality || wantQualityLocked().W != want.W;
            why = power_.Why();
        }
        if (stop) {
            if (!opened && !st && done()) {
                base::Logf("Экран: окно закрыто, трансляция не открылась: %v", st.error());
            }
            return;
        }
        // A stream cut for new parameters is reopened at once and silently.
        if (changed) continue;
        base::Logf("Экран: трансляция прервалась (%v), переподключаемся",
                   reasonOf(st, "поток закончился"));
        const bool warn = !why.empty();
        const std::string text = warn ? powerDownText(why) : lang::T("remote.stream.lost");
        {
            std::lock_guard lock(mu_);
            // Parking in the meantime leaves its own note, which this one
            // must not replace.
            if (closing_ || parked_) return;
            ++noteGen_;
            note_ = text;
            noteWarn_ = warn;
        }
        show(ui);
        sleep(opt_.Times.StreamRetry);
    }
}

void remote::gotHeader(screenUI& ui, const node::StreamHdr& h) {
    int want = 0, asked = 0;
    bool stop = false;
    {
        std::lock_guard lock(mu_);
        mons_ = h.Mons;
        mon_ = h.Mon;
        vp_.W = static_cast<int>(h.W);
        vp_.H = static_cast<int>(h.H);
        remoteW_ = static_cast<int>(h.NW);
        remoteH_ = static_cast<int>(h.NH);
        note_.clear();
        noteWarn_ = false;
        ++noteGen_;
        want = wantQualityLocked().W;
        asked = streamW_;
        stop = closing_ || parked_;
    }
    const auto labels = monitorLabels(static_cast<int>(h.Mons));
    const std::int64_t selected = (h.Mon >= 0 && h.Mon < h.Mons) ? h.Mon : h.Mons;
    base::Logf("Экран: кадр %dx%d, чужой экран %dx%d, мониторов %d, кодек %s", h.W, h.H, h.NW, h.NH,
               h.Mons, h.Codec);
    if (conn_ && stop) {
        // Opened while the session was closing or parking: nothing may keep it.
        conn_->StopStream();
    } else if (conn_ && std::abs(want - asked) > 8) {
        // The first stream is asked for before the host's size is known; the
        // header brings it, and the width worked out again may differ.
        base::Logf("Экран: кадр просили %d точек по ширине, а в окно ляжет %d — переоткрываем",
                   asked, want);
        conn_->StopStream();
    }
    ui.Monitors(labels, selected);
    show(ui);
    ui.Redraw();
}

void remote::keepAlive() {
    for (;;) {
        // Closing raises stopped_, so the wait ends at once instead of at the
        // next tick; parking does not stop the keep-alive.
        stopped_.WaitFor(opt_.Times.KeepAliveEvery);
        {
            std::lock_guard lock(mu_);
            if (closing_) return;
        }
        if (conn_) conn_->postEvent(node::CmdPlain{"state"});
    }
}

void remote::clipLoop(const base::Done& stop) {
    if (!conn_ || !clipWatch_) return;
    node::ClipWatcher::FilesFunc onFiles = [this](const std::vector<std::string>& paths) {
        offerClipFiles(paths);
    };
    // Local images go to the host only through the "send image" button.
    clipWatch_->Watch(
        stop, [this](const std::string& text) { conn_->postClip(text); }, nullptr,
        std::move(onFiles));
}

void remote::noticeLoop(screenUI& ui) {
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (closing_ || !conn_) return;
        }
        const auto st = conn_->Listen([this, &ui](const node::Notice& n) { notice(ui, n); });
        if (done()) return;
        base::Logf("Пульт: управление потеряно: %v", reasonOf(st, "соединение закрыто"));
        ui.ForgetHeld();

        node::PowerMode mode;
        std::string text;
        {
            std::lock_guard lock(mu_);
            mode = power_.Lost(opt_.Now());
            text = downTextLocked();
        }
        if (mode == node::PowerMode::Park) {
            park(ui);
            return;
        }
        setNote(ui, text, true);

        for (int n = 0;;) {
            if (!waitBeforeRetry(n)) return;
            {
                std::lock_guard lock(mu_);
                mode = power_.Retry(opt_.Now());
            }
            if (mode == node::PowerMode::Park) {
                park(ui);
                return;
            }
            if (auto r = conn_->Reconnect(); !r) {
                base::Logf("Пульт: восстановить не вышло: %v", r.error().Message());
                ++n;
                continue;
            }
            {
                std::lock_guard lock(mu_);
                power_.Reset();
            }
            base::LogLine("Пульт: управление восстановлено");
            say(ui, lang::T("remote.control.restored"), false);
            break;
        }
    }
}

bool remote::waitBeforeRetry(int n) {
    const auto& t = opt_.Times;
    const auto deadline = opt_.Now() + std::min(n + 1, t.RetryMaxSteps) * t.RetryStep;
    for (auto now = opt_.Now(); now < deadline; now = opt_.Now()) {
        if (done()) return false;
        sleep(std::min<std::chrono::nanoseconds>(t.RetryPoll, deadline - now));
    }
    return !done();
}

bool remote::done() const {
    std::lock_guard lock(mu_);
    return closing_;
}

void remote::park(screenUI& ui) {
    std::string why;
    {
        std::lock_guard lock(mu_);
        parked_ = true;
        why = power_.Why();
    }
    if (conn_) conn_->StopStream();
    if (opt_.Sound) opt_.Sound->Stop();
    setNote(ui, powerParkedText(why), true);
    base::Logf("Питание: %s — автоподключение остановлено", why);
}

void remote::close() {
    bool was = false;
    std::uint64_t timer = 0;
    {
        std::lock_guard lock(mu_);
        was = closing_;
        closing_ = true;
        timer = winTimer_;
        winTimer_ = 0;
    }
    if (!was) stopped_.Raise();
    link_->Stop();
    if (timer) timers_->Stop(timer);
    savePlaceSoon();
    if (opt_.Sound) opt_.Sound->Stop();
    if (conn_) {
        conn_->StopStream();
        conn_->Close();
    }
    savers_.Wait();
}

}  // namespace app
