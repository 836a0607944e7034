/*
 * Runs one connection attempt from dial to window. connectFromMain registers a link that can be
 * stopped from outside, then dialAsking dials and prompts in a loop until it has a connection or
 * gives up. showRemote or showFiles then takes the connection over and has the main thread open
 * the window or keep the connection. The attempt thread and the main thread meet at two locks, one
 * for the links being dialled and one for the kept connection. Blocking closes and link stops are
 * done with those locks released.
 */
#include "app/mainwindow/connect.h"

#include <chrono>
#include <utility>

#include "app/mainwindow/mainmodel.h"
#include "app/text/uilang.h"
#include "base/log.h"
#include "base/scopeexit.h"
#include "lang/lang.h"
#include "node/dial/remember.h"
#include "node/dial/route.h"
#include "proto/refusal.h"

namespace app {
namespace {

// How the computer is named in prompts and status lines: its title, else
// the address it was typed as.
std::string entryName(const node::ListEntry& e) {
    std::string t = e.Peer.Title();
    return t.empty() ? e.Addr : t;
}

// Only these two codes lead to another prompt; any other failure ends the attempt.
bool wantsPassword(const std::optional<base::Error>& err) {
    const proto::Code code = proto::CodeOf(err);
    return code == "need-password" || code == "bad-password";
}

// Remember hands back the host to learn from. When it is empty, the book is still updated but no
// hardware address is looked up.
void recordHost(const node::HostConn& c, const AttemptDeps& deps) {
    const std::string host = node::Remember(c, *deps.Book);
    if (!host.empty() && deps.LearnMAC) deps.LearnMAC(c.ID(), host);
}

}  // namespace

std::unique_ptr<node::HostConn> dialAsking(const DialFn& dial, const AskPasswordFn& ask,
                                           const node::ListEntry& entry, const AttemptDeps& deps) {
    auto say = [&](const std::string& text) {
        if (deps.Status) deps.Status(text);
    };
    // The first round uses the saved password, even an empty one, so a host that accepts it never
    // causes a prompt. If "a" is saved and refused, the prompt shows "a"; typing "b" makes the
    // next round dial with "b".
    std::string password = entry.Peer.Password;
    bool remember = false;
    for (;;) {
        node::Dialled d = dial(entry, password);
        if (!d.Err && d.C) {
            base::Logf("Соединение установлено %s: %s", d.Caption, d.C->Title());
            recordHost(*d.C, deps);
            // With no ID to store it under before the dial, a ticked
            // password is kept under the ID the connection proved.
            if (remember && entry.Peer.ID.empty() && !d.C->ID().empty()) {
                deps.Book->SetPassword(d.C->ID(), password);
            }
            return std::move(d.C);
        }
        if (wantsPassword(d.Err)) {
            const std::string name = entryName(entry);
            const PasswordAnswer a =
                ask(lang::T("app.title.peer", name), lang::T("ask.password.note"), password);
            if (!a.OK) {
                say(lang::T("main.status.cancelled"));
                return nullptr;
            }
            // Each prompt overwrites the choice, so only the last one counts: ticked for a refused
            // password and then unticked for the accepted one leaves this false.
            remember = a.Remember;
            // Stored before it is tried: a refused one stays until the next
            // prompt replaces it.
            if (remember && !entry.Peer.ID.empty())
                deps.Book->SetPassword(entry.Peer.ID, a.Password);
            password = a.Password;
            continue;
        }
        // A dial can yield neither a connection nor an error. The substitute error keeps the
        // dereference in the log line below valid.
        const std::optional<base::Error> err =
            d.Err ? d.Err : std::optional<base::Error>(base::Error("нет соединения"));
        base::Logf("Подключиться не вышло (%s): %v", d.Caption, *err);
        // Checked after logging but before any reporting, so an attempt stopped during shutdown
        // leaves a log line and opens no dialog.
        if (deps.Ended && deps.Ended()) return nullptr;
        const std::string text = refusalText(err);
        say(lang::T("main.status.connect.failed", text));
        if (deps.SayError) deps.SayError(lang::T("ask.connect.failed"), text);
        return nullptr;
    }
}

std::string serverWarning(bool passwordSet) {
    return passwordSet ? std::string() : lang::T("main.warn.nopassword");
}

// Native is dereferenced here, so it must be set. dialogs_ reads d_, which works because d_ is
// declared, and therefore initialised, before it.
ConnectFlow::ConnectFlow(Deps d) : d_(std::move(d)), dialogs_(*d_.Native) {}

// Dials are stopped first, then the learners are joined, and the kept connection is closed last.
// It is moved out under the lock and closed after it is released, so a slow close does not hold
// mu_.
ConnectFlow::~ConnectFlow() {
    stopDials();
    learners_.Wait();
    std::shared_ptr<node::HostConn> last;
    {
        std::lock_guard lock(mu_);
        last = std::move(kept_);
    }
    if (last) last->Close();
}

void ConnectFlow::status(const std::string& text) const {
    if (d_.Sink != nullptr) d_.Sink->pushStatus(text);
}

void ConnectFlow::loopEnded() {
    stopDials();
}

// The flag is permanent: a link registered later is stopped on registration. Swapping the set out
// lets the links be stopped without holding dialsMu_, which finishing attempts need in order to
// unregister.
void ConnectFlow::stopDials() {
    std::set<std::shared_ptr<node::Link>> dials;
    {
        std::lock_guard lock(dialsMu_);
        dialsStopped_ = true;
        dials.swap(dials_);
    }
    for (const auto& l : dials)
        l->Stop();
}

// Also false when there is no main thread to call. Callers take false to mean that fn did not take
// the connection over, and close it themselves.
bool ConnectFlow::onMainAndWait(const std::function<void()>& fn) {
    // The window takes as long as it takes to open; the loop's end lets the
    // attempt go at once.
    return d_.Main != nullptr && d_.Main->Call(fn, base::kNoDeadline);
}

void ConnectFlow::connectFromMain(const node::ListEntry& entry, bool files) {
    AttemptDeps deps;
    deps.Book = d_.Book;
    deps.Status = [this](const std::string& text) { status(text); };
    deps.SayError = [this](const std::string& title, const std::string& text) {
        dialogs_.sayError(title, text);
    };
    deps.LearnMAC = [this](const std::string& id, const std::string& ip) {
        // The task holds its own reference to the book and copies of both strings, since it can
        // outlast this attempt. The destructor joins it.
        learners_.Go([book = d_.Book, id, ip] { book->RememberMAC(id, ip); });
    };
    const node::DialOptions dial = d_.Dial;
    // The attempt's link: the flow's end stops it; a connection made keeps it.
    auto link = std::make_shared<node::Link>(dial.Times, dial.Keys);
    {
        std::lock_guard lock(dialsMu_);
        // Checking the flag and inserting under one lock leaves no gap: a link is either in the
        // set when stopDials swaps it out, or sees the flag here.
        if (dialsStopped_) link->Stop();
        dials_.insert(link);
    }
    // Runs on every return, including after the window has been shown, so the link stays
    // registered until then. Erasing a link that stopDials has already swapped out does nothing.
    base::ScopeExit untrack([this, &link] {
        std::lock_guard lock(dialsMu_);
        dials_.erase(link);
    });
    deps.Ended = [link] { return link->Stopped(); };
    auto c = dialAsking(
        [&dial, &link](const node::ListEntry& e, const std::string& pw) {
            return DialEntry(e, pw, dial, link);
        },
        [this](const std::string& title, const std::string& note, const std::string& current) {
            return dialogs_.askPassword(title, note, current);
        },
        // A typed address is where the computer is: dial it directly.
        node::WithLAN(std::nullopt, entry), deps);
    if (!c) return;
    if (files) {
        showFiles(std::move(c));
    } else {
        showRemote(std::move(c));
    }
}

void ConnectFlow::showRemote(std::unique_ptr<node::HostConn> c) {
    const std::string title = c->Title();
    // Shared because the closure handed to the main thread is stored in a std::function, which
    // needs a copyable callable; a unique_ptr capture would not compile.
    std::shared_ptr<node::HostConn> incoming(std::move(c));
    if (d_.OpenRemote) {
        // The status changes only once the window exists.
        if (!onMainAndWait(
                [this, incoming, t = node::ConnTitle(incoming.get(), catalogueTranslator())] {
                    d_.OpenRemote(incoming, t);
                })) {
            incoming->Close();
            return;
        }
        status(lang::T("main.status.controlling", title));
        return;
    }
    // Carries the replaced connection out of the main-thread call so that this thread can close
    // it. It stays empty when nothing was kept before.
    auto previous = std::make_shared<std::shared_ptr<node::HostConn>>();
    const bool shown = onMainAndWait([this, incoming, previous] {
        std::lock_guard lock(mu_);
        *previous = std::exchange(kept_, incoming);
    });
    // Closing may wait for the host a moment: never on the main thread.
    if (*previous) (*previous)->Close();
    if (!shown) {
        incoming->Close();
        return;
    }
    status(lang::T("main.status.controlling", title));
}

void ConnectFlow::showFiles(std::unique_ptr<node::HostConn> c) {
    // Read now because c is moved from in the window branch, while the title is still needed for
    // the status line.
    const std::string title = c->Title();
    if (d_.OpenFiles) {
        std::shared_ptr<node::HostConn> incoming(std::move(c));
        if (!onMainAndWait([this, incoming] { d_.OpenFiles(incoming); })) {
            incoming->Close();
            return;
        }
        status(lang::T("main.status.files", title));
        return;
    }
    c->Close();
    base::Logf("Главное окно: файлы «%s» не открыть — окна файлов нет", title);
    status(lang::T("main.status.nofiles", title));
}

}  // namespace app
