// The viewer session's reaction to the host's notices, and its one status
// line: the blocked warning, else a timed or sticky note, else the
// description of what is shown.
#include <cstdint>

#include "app/conn.h"
#include "app/remote/remote.h"
#include "app/remote/remotetimers.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/clip/watch.h"

namespace app {

namespace {

// Characters of UTF-8 text: bytes that do not continue a sequence.
std::size_t charCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::string powerDownText(std::string_view why) {
    if (why == "logoff") return lang::T("remote.power.logoff");
    if (why == "restart") return lang::T("remote.power.restarting");
    if (why == "unknown") return lang::T("remote.power.goingdown");
    return lang::T("remote.control.lost");
}

std::string powerParkedText(std::string_view why) {
    if (why == "sleep") return lang::T("remote.power.asleep");
    if (why == "noreturn") return lang::T("remote.power.noreturn");
    return lang::T("remote.power.off");
}

std::string monitorPhrase(std::int64_t mon, std::int64_t mons) {
    if (mon < 0 || mon >= mons) return lang::T("remote.mon.all");
    return lang::T("remote.mon.of", mon + 1, mons);
}

std::string remote::describeLocked() const {
    if (mons_ == 0) return lang::T("remote.status.connected");
    return lang::T("remote.status.desc", title_, vp_.W, vp_.H, monitorPhrase(mon_, mons_));
}

std::string remote::downTextLocked() const {
    if (!power_.Why().empty()) return powerDownText(power_.Why());
    return lang::T("remote.control.lost");
}

std::pair<std::string, bool> remote::statusLine() const {
    std::lock_guard lock(mu_);
    // Nothing typed arrives while the host is blocked, so that outranks any note.
    if (blocked_) return {lang::T("remote.status.blocked"), true};
    if (!note_.empty()) return {note_, noteWarn_};
    return {describeLocked(), false};
}

void remote::show(screenUI& ui) {
    auto [text, warn] = statusLine();
    ui.Status(text, warn);
}

void remote::setNote(screenUI& ui, const std::string& text, bool warn) {
    {
        std::lock_guard lock(mu_);
        ++noteGen_;
        note_ = text;
        noteWarn_ = warn;
    }
    show(ui);
}

void remote::say(screenUI& ui, const std::string& text, bool warn) {
    std::uint64_t gen = 0;
    {
        std::lock_guard lock(mu_);
        gen = ++noteGen_;
        note_ = text;
        noteWarn_ = warn;
    }
    // Armed before the note shows, so whoever sees it can count on its end.
    const auto id = timers_->After(opt_.Times.NoteFor, [this, &ui, gen] {
        {
            std::lock_guard lock(mu_);
            // A later note (or a stream header) owns the line now.
            if (noteGen_ != gen) return;
            note_.clear();
            noteWarn_ = false;
        }
        show(ui);
    });
    {
        std::lock_guard lock(mu_);
        timerIds_.push_back(id);
    }
    show(ui);
}

void remote::notice(screenUI& ui, const node::Notice& n) {
    if (n.T == "clip") {
        if (!clipWatch_) {
            base::Logf(
                "Буфер обмена: текст с того компьютера (%d знаков) пропущен: буфера обмена нет",
                charCount(n.S));
        } else if (!clipWatch_->Accept(n.S)) {
            base::Logf("Буфер обмена: текст с того компьютера (%d знаков) не лёг в наш буфер",
                       charCount(n.S));
        }
    } else if (n.T == "blank") {
        base::Logf("Затемнение: %v %s", n.On, n.Error);
    } else if (n.T == "error") {
        if (n.Error.empty()) return;
        base::Logf("Пульт: отказ: %s", n.Error);
        say(ui, n.Error, true);
    } else if (n.T == "power") {
        {
            std::lock_guard lock(mu_);
            power_.Note(n.What, n.By, opt_.Now());
        }
        // Only a later loss of the connection gives the notice a meaning.
        base::Logf("Питание: тот компьютер сообщил: %s (%s)", n.What, n.By);
    } else if (n.T == "state") {
        stateNotice(ui, n);
    } else if (n.T == "clipneed") {
        // Answered even without a clipboard here: the host waits for it.
        tasks_.Go([this, need = n] { answerClipNeed(need); });
    } else if (n.T == "clipimg" || n.T == "clipfiles") {
        if (!clip_) {
            base::Logf("Буфер обмена: извещение %q пропущено: буфера обмена нет", n.T);
        } else if (n.T == "clipimg") {
            tasks_.Go([this, size = n.N] { clip_->promiseImage(size); });
        } else {
            tasks_.Go([this, files = n.F] { clip_->promiseFiles(files); });
        }
    }
}

void remote::stateNotice(screenUI& ui, const node::Notice& n) {
    bool was = false, now = false, identity = false;
    {
        std::lock_guard lock(mu_);
        was = blocked_;
        blocked_ = now = n.Blocked;
        clipIn_ = n.ClipIn;
        // The Conn guards its name and number with a lock of its own, so its
        // readers on other threads never see them half written.
        if (conn_ && !n.Name.empty() &&
            (n.Name != conn_->Name() || (n.Num != 0 && n.Num != conn_->Number()))) {
            identity = true;
            conn_->SetName(n.Name);
            if (n.Num != 0) conn_->SetNumber(n.Num);
        }
    }
    if (was != now) show(ui);
    if (identity) book_->Remember(conn_->ID(), n.Num, n.Name, conn_->Addr());
}

}  // namespace app
