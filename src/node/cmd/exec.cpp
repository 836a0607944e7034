// Executing one viewer command on this host's back-ends.
#include <algorithm>
#include <limits>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "node/cmd/server.h"
#include "node/echoring.h"
#include "node/say.h"

namespace node {
namespace {

// Any other name means the left button, including "double", which the click command puts in the
// same field.
node::Button buttonOf(std::string_view b) {
    if (b == "right") return node::Button::Right;
    if (b == "middle") return node::Button::Middle;
    return node::Button::Left;
}

// Monitor indexes beyond int stay out of range instead of wrapping into it.
int monitorIndex(std::int64_t mon) {
    // Clamped before narrowing: 4294967296 cast straight to a 32-bit int would become 0, a
    // plausible monitor, while clamped it becomes 2147483647.
    return static_cast<int>(std::clamp<std::int64_t>(mon, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// A refusal text that quotes a name the viewer sent, whole for the viewer
// and cut to kLoggedNameMax bytes for the log.
struct Naming {
    std::string text;
    std::string logged;
};

Naming naming(std::string_view before, std::string_view name, std::string_view after) {
    // The name is quoted first and cut afterwards, so the log's limit counts the quotes and
    // whatever quoting adds, not just the name itself.
    const std::string quoted = base::Quote(name);
    std::string text(before), logged(before);
    text += quoted;
    logged += base::Abbrev(quoted, kLoggedNameMax);
    text += after;
    logged += after;
    return {std::move(text), std::move(logged)};
}

bool traced(std::string_view t) {
    return t == "key" || t == "text" || t == "click" || t == "keyup" || t == "press" ||
           t == "keydown" || t == "release";
}

}  // namespace

// Do calls this before each use of srv.Input, its call of key() included, since the pointer may be
// null. The refusal goes under one key, "input", whichever command ran into it.
bool Session::inputPresent() {
    if (srv.Input) return true;
    refuseOnce("input", "этой машиной нельзя управлять: подделка ввода здесь недоступна");
    return false;
}

void Session::noteButton(node::Button b, bool down) {
    // mu guards held, heldKeys and blanked; ReleaseHeld takes all three under it when the viewer
    // is gone.
    std::lock_guard lock(mu);
    if (down) {
        held.insert(b);
    } else {
        held.erase(b);
    }
}

void Session::noteKey(const std::string& name, bool down) {
    std::lock_guard lock(mu);
    if (down) {
        heldKeys.insert(name);
    } else {
        heldKeys.erase(name);
    }
}

// Runs one command, chosen by its type. Commands that press and leave something down record it
// through noteButton or noteKey, so that ReleaseHeld can undo it later; a back-end that is absent
// leads to a refusal or an error reply instead of a call.
void Session::Do(const Cmd& c) {
    if (TraceInput() && traced(c.T)) traceTmp("ввод %s %s%s", c.T, c.K, c.B);

    const std::string& t = c.T;
    if (t == "move") {
        if (inputPresent()) srv.Input->MoveBy(c.X, c.Y);
    } else if (t == "moveto") {
        if (!inputPresent()) return;
        // Noted before the pointer moves, so the record is already there when the move takes
        // effect. It keeps the monitor number as the viewer sent it; only MoveTo gets the clamped
        // one.
        srv.Env.RecentMoves.Note(c.Mon, c.FX, c.FY);
        srv.Input->MoveTo(monitorIndex(c.Mon), c.FX, c.FY);
    } else if (t == "press" || t == "release") {
        if (!inputPresent()) return;
        const node::Button b = buttonOf(c.B);
        const bool down = t == "press";
        // Recorded before the press itself, so the button is never down without ReleaseHeld being
        // able to find it.
        noteButton(b, down);
        if (down) {
            srv.Input->Press(b);
        } else {
            srv.Input->Release(b);
        }
    } else if (t == "click") {
        if (!inputPresent()) return;
        // "double" gives two press and release pairs of the left button. Each pair is complete
        // within the loop, so nothing is noted as held.
        const int times = c.B == "double" ? 2 : 1;
        const node::Button b = buttonOf(c.B);
        for (int i = 0; i < times; ++i) {
            srv.Input->Press(b);
            srv.Input->Release(b);
        }
    } else if (t == "scroll") {
        if (inputPresent()) srv.Input->Scroll(c.D);
    } else if (t == "key") {
        if (inputPresent()) key(c.K);
    } else if (t == "keydown" || t == "keyup") {
        if (!inputPresent()) return;
        const bool down = t == "keydown";
        // Keys are noted after the call, unlike buttons, because the back-end decides whether the
        // name exists. An unknown name is refused and never enters heldKeys.
        const bool known = down ? srv.Input->KeyDown(c.K) : srv.Input->KeyUp(c.K);
        if (!known) {
            unknownKey(c.K);
            return;
        }
        noteKey(c.K, down);
    } else if (t == "text") {
        if (inputPresent()) srv.Input->Type(c.S);
    } else if (t == "cursor") {
        cursor();
    } else if (t == "clip") {
        if (ClipSide* side = clipSide()) {
            side->Text(c.S);
        } else {
            refuse("буфер обмена этой машины недоступен");
        }
    } else if (t == "clipfiles") {
        if (ClipSide* side = clipSide(); side && side->FilesIn()) {
            side->Offer(c);
        } else {
            refuseOnce("cmd:clipfiles",
                       "файлы из буфера обмена того компьютера эта машина не принимает");
        }
    } else if (t == "clipdone") {
        if (ClipSide* side = clipSide()) {
            side->OfferAnswered(c);
        } else {
            // There is no side left to take the answer, and the viewer has nothing to correct, so
            // this is logged and not refused.
            base::Logf("Буфер обмена: ответ по устаревшему предложению файлов — пропускаем");
        }
    } else if (t == "state") {
        pushState();
    } else if (t == "vol") {
        setVolume(c.V);
    } else if (t == "mute") {
        toggleMute();
    } else if (t == "blank") {
        blank(c.On);
    } else if (t == "power") {
        power(c.K);
    } else if (t == "udp") {
        StateMsg m;
        m.T = "udp";
        Push(std::move(m));
    } else {
        const Naming n = naming("команда ", t, " на этой машине не поддержана");
        // The key contains the command's name, so different unknown commands are refused
        // separately.
        refuseOnce("cmd:" + t, n.text, n.logged);
    }
}

void Session::key(const std::string& name) {
    if (name == "alttab") {
        // A chord of two keys, so it goes to Combo and never reaches KeyTap as a key name.
        srv.Input->Combo({"alt", "tab"});
        return;
    }
    if (!srv.Input->KeyTap(name)) {
        unknownKey(name);
        return;
    }
    if (name == "mute" || name == "volup" || name == "voldown") {
        // The system changes the volume a moment after the key; show the
        // viewer the new level then.
        helpers.Go([this] {
            // The wait runs on a helper so that further commands are not held up. If the session
            // ends during it, WaitFor returns true and no state is pushed.
            if (!done.WaitFor(srv.Times.KeyState)) pushState();
        });
    }
}

void Session::unknownKey(const std::string& name) {
    const Naming n = naming("клавиши ", name, " на этой машине нет");
    refuseOnce("key:" + name, n.text, n.logged);
}

void Session::cursor() {
    if (!srv.Display) {
        refuse("мониторы этой машины недоступны");
        return;
    }
    const node::CursorShot shot = srv.Display->Cursor();
    StateMsg m;
    m.T = "cursor";
    m.CX = shot.Pos.X;
    m.CY = shot.Pos.Y;
    Push(std::move(m));
}

void Session::setVolume(std::int64_t v) {
    if (!srv.Mixer) {
        refuse("громкостью этой машины отсюда не распоряжаемся");
        return;
    }
    // Clamped to 0..100 while still 64 bits wide: 250 becomes 100, -5 becomes 0, and a huge value
    // cannot wrap into the range.
    srv.Mixer->SetLevel(static_cast<int>(std::clamp<std::int64_t>(v, 0, 100)));
    pushState();
}

void Session::toggleMute() {
    if (!srv.Mixer) {
        refuse("громкостью этой машины отсюда не распоряжаемся");
        return;
    }
    srv.Mixer->SetMuted(-1);
    pushState();
}

// Each path answers with one "blank" message, carrying the resulting state in On, the reason in
// Error, or both.
void Session::blank(bool on) {
    StateMsg m;
    m.T = "blank";
    if (!srv.Blank) {
        m.Error = "затемнение на этом компьютере не поддержано";
        Push(std::move(m));
        return;
    }
    bool now;
    {
        // The lock covers just the read of the flag; it is not held across srv.Blank or Push,
        // which may take time.
        std::lock_guard lock(mu);
        now = blanked;
    }
    // Already in the wanted state: the request is confirmed without calling the back-end again.
    if (now == on) {
        m.On = on;
        Push(std::move(m));
        return;
    }
    if (auto st = srv.Blank(on); !st) {
        base::Logf("Пульт: затемнение (%v) не удалось: %v", on, st.error());
        // This point is reached only when the old state differs from on, so !on is the state that
        // remains: a failed request to blank answers false.
        m.On = !on;
        m.Error = st.error().Message();
        Push(std::move(m));
        return;
    }
    {
        // Set only after success, so ReleaseHeld does not try to lift a blanking that never took
        // place.
        std::lock_guard lock(mu);
        blanked = on;
    }
    m.On = on;
    Push(std::move(m));
}

// Sleep, restart and shutdown are announced before the call, since afterwards the machine may no
// longer be able to tell anyone. If the call then fails, the announcement is taken back with
// "cancel". Locking is not announced, so its failure leads to a refusal alone.
void Session::power(const std::string& k) {
    if (!srv.Power) {
        refuse("питанием этой машины отсюда не распоряжаемся");
        return;
    }
    bool announced = false;
    base::Status st;
    if (k == "lock") {
        st = srv.Power->Lock();
    } else if (k == "sleep") {
        srv.AnnouncePower("sleep", "remote", false);
        announced = true;
        st = srv.Power->Sleep();
    } else if (k == "restart") {
        // Restarting is an optional ability of the power back-end. It is checked before the
        // announcement, so an unsupported restart leaves nothing to cancel.
        auto* r = dynamic_cast<Restarter*>(srv.Power.get());
        if (r == nullptr) {
            refuse("перезагрузка на этой машине отсюда пока не поддержана");
            return;
        }
        srv.AnnouncePower("restart", "remote", false);
        announced = true;
        st = r->Restart();
    } else if (k == "shutdown") {
        srv.AnnouncePower("shutdown", "remote", false);
        announced = true;
        st = srv.Power->Shutdown();
    } else {
        const Naming n = naming("непонятная команда питания: ", k, "");
        refuse(n.text, n.logged);
        return;
    }
    if (st) return;
    if (announced) srv.AnnouncePower("cancel", "remote", false);
    refuse("не вышло (" + k + "): " + st.error().Message());
}

// Undoes what the departed viewer left pressed or blanked. The records are copied and cleared
// under the lock and acted on after it is released, so slow back-end calls do not block mu, and a
// second call finds nothing to do.
void Session::ReleaseHeld() {
    std::vector<node::Button> buttons;
    std::vector<std::string> keys;
    bool wasBlanked;
    {
        std::lock_guard lock(mu);
        buttons.assign(held.begin(), held.end());
        keys.assign(heldKeys.begin(), heldKeys.end());
        wasBlanked = blanked;
        held.clear();
        heldKeys.clear();
        blanked = false;
    }
    if (srv.Input) {
        for (node::Button b : buttons) {
            srv.Input->Release(b);
            base::Logf("Пульт: клиент ушёл с зажатой кнопкой (%s) — отпускаем",
                       node::ButtonName(b));
        }
        for (const std::string& k : keys) {
            srv.Input->KeyUp(k);
            base::Logf("Пульт: клиент ушёл с зажатой клавишей (%s) — отпускаем", k);
        }
    }
    if (wasBlanked && srv.Blank) {
        base::Logf("Пульт: клиент ушёл с затемнённым экраном — отпускаем затемнение");
        // A failure is only logged: blanked was cleared above, so a later call will not try again.
        if (auto st = srv.Blank(false); !st) {
            base::Logf("Пульт: снять затемнение не удалось: %v", st.error());
        }
    }
}

}  // namespace node
