/*
 * Keeps the main window's list of computers and carries out what the user does with it. Refreshes
 * merge the address book, LAN discovery and the relay's answer into rows, which go to the sink
 * with the status lines. Row actions look the row up by index, change the book and rebuild from
 * the last facts, or start a background task. pubMu_ serialises whole publications and mu_ guards
 * the rows for readers on other threads; where both are needed, pubMu_ is taken first. Every task
 * belongs to one group, which the destructor stops and joins.
 */
#include "app/mainwindow/mainmodel.h"

#include <utility>

#include "app/text/uilang.h"
#include "base/log.h"
#include "base/scopeexit.h"
#include "base/text.h"
#include "lang/lang.h"
#include "node/dial/target.h"
#include "node/lan/wol.h"

namespace app {
namespace {

// Fills in the dependencies that are later called without a check. The others, such as the
// clipboard, the prompts and the own ID, may stay unset and are tested where they are used.
ModelDeps withDefaults(ModelDeps d) {
    if (!d.Book) d.Book = std::make_shared<node::Book>("");
    if (!d.Discover) {
        d.Discover = [](std::chrono::nanoseconds window) { return proto::DiscoverPeers(window); };
    }
    if (!d.Wake) d.Wake = [](const base::Bytes& mac) { return node::Wake(mac); };
    if (!d.Now) d.Now = [] { return std::chrono::system_clock::now(); };
    return d;
}

std::string statusFor(bool files, const std::string& name) {
    return lang::T(files ? "main.status.files.opening" : "main.status.connecting", name);
}

}  // namespace

mainModel::mainModel(mainOpts opts, ModelDeps deps, MainSink& sink)
    : opts_(std::move(opts)), deps_(withDefaults(std::move(deps))), sink_(sink) {}

// The order matters: the refresh loop ends only once stop_ is raised, so waiting first would never
// return. Raising it also cuts short the pause after a wake packet.
mainModel::~mainModel() {
    stop_.Raise();
    tasks_.Wait();
}

std::string mainModel::selfID() const {
    return deps_.SelfID ? deps_.SelfID() : std::string();
}

std::int64_t mainModel::number() const {
    return opts_.Number ? opts_.Number() : 0;
}

void mainModel::startLoop() {
    tasks_.Go([this] {
        // The wait starts after a refresh ends, so slow refreshes never pile up.
        do {
            // The first refresh runs at once. WaitFor gives true when stop_ is raised, which ends
            // the loop without another round.
            refresh();
        } while (!stop_.WaitFor(deps_.Every));
    });
}

void mainModel::refresh() {
    bool idle = false;
    // One refresh runs at a time, and a call made during another is dropped, not queued. The
    // flag's reset is set up only after this claim, so a dropped call cannot clear the running
    // one's flag.
    if (!busy_.compare_exchange_strong(idle, true)) return;
    base::ScopeExit clear([this] { busy_.store(false); });

    // The relay check and the discovery window overlap: a refresh lasts as
    // long as the slower of the two.
    std::shared_ptr<relayCheck> check;
    if (opts_.Online) {
        // Shared with the task, which may be scheduled only after this refresh has returned; its
        // reference keeps the check alive until then.
        check = std::make_shared<relayCheck>();
        const auto book = deps_.Book->Sorted();
        check->ids.reserve(book->size());
        for (const auto& p : *book) {
            // Entries without an ID are left out of the relay query.
            if (!p.ID.empty()) check->ids.push_back(p.ID);
        }
        tasks_.Go([this, check] { ask(*check); });
    }
    std::vector<proto::Discovered> found = deps_.Discover(deps_.Window);
    std::map<std::string, bool> online;
    if (check) {
        // A discovery over before the relay task has even started (nothing
        // to wait for on the LAN) makes the check here instead of waiting
        // for that task to be scheduled.
        ask(*check);
        // Whichever call claimed the check sets done. If this thread made it, the wait returns at
        // once; if the task did, it blocks until the answer is in.
        std::unique_lock lock(check->mu);
        check->cv.wait(lock, [&] { return check->done; });
        online = std::move(check->answer);
    }
    {
        // Held over both the storing and the publishing, so a rebuild on another thread cannot
        // come between them. The inner mu_ is released first because publishRows locks it again.
        std::lock_guard pub(pubMu_);
        {
            std::lock_guard lock(mu_);
            found_ = std::move(found);
            online_ = std::move(online);
            checked_ = true;
        }
        // Read again, the book includes changes made while discovering; an
        // unchanged book hands out the list it sorted before.
        publishBook(found_, online_, true);
    }
    pushLines();
}

void mainModel::ask(relayCheck& c) {
    // exchange returns the old value, so the first caller sees false and goes on, and a later one
    // sees true and leaves. The query itself runs outside the lock, which covers only handing over
    // the answer.
    if (c.taken.exchange(true)) return;
    auto answer = opts_.Online(c.ids);
    std::lock_guard lock(c.mu);
    c.answer = std::move(answer);
    c.done = true;
    c.cv.notify_all();
}

void mainModel::refreshLater() {
    tasks_.Go([this] { refresh(); });
}

// Gives the window something to show from the book alone, before any search. The empty facts are
// passed along but not stored, so found_ and online_ keep what a refresh put there.
void mainModel::showKnown() {
    {
        std::lock_guard pub(pubMu_);
        publishBook({}, {}, false);
    }
    pushLines();
}

// Shows a book or language change without a new search. found_ and online_ are read under pubMu_
// alone, which suffices because refresh writes them while holding it.
void mainModel::rebuild() {
    {
        std::lock_guard pub(pubMu_);
        publishBook(found_, online_, checked_);
    }
    pushLines();
}

// The caller must hold pubMu_: sections_ and spare_ are working storage reused from one
// publication to the next.
void mainModel::publishBook(const std::vector<proto::Discovered>& found,
                            const std::map<std::string, bool>& online, bool checked) {
    node::BuildSections(sections_, *deps_.Book->Sorted(), found, online, checked, selfID());
    publishRows(sections_.Favourites, sections_.Others);
}

void mainModel::publishRows(const std::vector<node::ListEntry>& favourites,
                            const std::vector<node::ListEntry>& others) {
    // The new rows are built in spare_ without mu_, so rowAt waits only for the swap and never
    // sees a half-built list.
    flattenSections(spare_, favourites, others, deps_.Now());
    {
        std::lock_guard lock(mu_);
        rows_.swap(spare_);
    }
    // rows_ changes only under pubMu_, which is held: no copy for the push.
    sink_.pushRows(rows_);
    sink_.pushStatus(statusLine(rows_));
}

void mainModel::pushLines() {
    sink_.pushMine(mineLine(number(), selfID()));
    sink_.pushWarning(opts_.Warning ? opts_.Warning() : std::string());
}

// Returns a copy, so an action keeps its row even if a refresh replaces the list meanwhile. With
// three rows, indexes 0 to 2 give a row, while -1 and 3 give nothing.
std::optional<peerRow> mainModel::rowAt(int index) const {
    std::lock_guard lock(mu_);
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(index)];
}

void mainModel::activateRow(int index, bool files) {
    const auto row = rowAt(index);
    if (!row) return;
    sink_.pushStatus(statusFor(files, row->Entry.Peer.Title()));
    connect(row->Entry, files);
}

std::string mainModel::activateText(std::string_view text, bool files) {
    const node::Target t = node::ParseTarget(text, *deps_.Book, catalogueTranslator());
    if (!t.Ok) {
        sink_.pushStatus(t.Message);
        return t.Message;
    }
    // Shown before the attempt starts, as for a row: an attempt that fails
    // at once then reports after it, not under it.
    std::string status =
        statusFor(files, t.Entry.Addr.empty() ? t.Entry.Peer.Title() : t.Entry.Addr);
    sink_.pushStatus(status);
    connect(t.Entry, files);
    return status;
}

void mainModel::connect(const node::ListEntry& entry, bool files) {
    if (!opts_.OnConnect) {
        base::Logf("Главное окно: «%s» не открыть — подключение ещё не подведено",
                   entry.Peer.Title());
        sink_.pushStatus(lang::T("main.status.noconnect"));
        return;
    }
    // The entry is captured by value because the caller's row or target is gone by the time the
    // task runs. OnConnect may block there without holding up the window.
    tasks_.Go([this, entry, files] { opts_.OnConnect(entry, files); });
}

std::string mainModel::copyNumber() {
    const auto text = mineCopy(number(), selfID());
    // Having nothing to copy is reported before the clipboard is tried, so the failure text means
    // that a number existed but could not be placed there.
    if (!text) return lang::T("main.copy.nothing");
    if (!deps_.Board || !deps_.Board->SetText(*text)) return lang::T("main.copy.failed");
    return lang::T("main.copy.done", *text);
}

void mainModel::settings() {
    if (!opts_.OnSettings) {
        sink_.pushStatus(lang::T("main.status.nosettings"));
        return;
    }
    opts_.OnSettings();
}

std::vector<menuItem> mainModel::menuFor(int index) const {
    const auto row = rowAt(index);
    if (!row) return {};
    // A computer found only on the LAN can have a row without being in the book, and the menu
    // depends on which it is.
    const bool known = deps_.Book->Get(row->Entry.Peer.ID).has_value();
    return peerMenu(known, *row);
}

void mainModel::doMenu(int index, int action) {
    const auto row = rowAt(index);
    if (!row) return;
    // The number comes from the native menu; a value that matches no action falls through to
    // default and does nothing.
    switch (static_cast<menuAction>(action)) {
        case menuAction::control:
            activateRow(index, false);
            break;
        case menuAction::files:
            activateRow(index, true);
            break;
        case menuAction::rename:
            rename(*row);
            break;
        case menuAction::favourite:
            toggleFav(*row);
            break;
        case menuAction::wake:
            wake(*row);
            break;
        case menuAction::forget:
            forget(*row);
            break;
        default:
            break;
    }
}

void mainModel::rename(const peerRow& row) {
    if (!deps_.askName) return;
    const node::Peer& p = row.Entry.Peer;
    std::string text = lang::T("ask.rename.note");
    if (!p.Name.empty()) text = lang::T("ask.rename.own", p.Name) + " " + text;
    const auto answer = deps_.askName(lang::T("ask.rename.title"), text, p.Alias);
    // No answer means the prompt was cancelled and changes nothing. A blank answer is different:
    // it goes on and is reported as clearing the alias.
    if (!answer) return;
    deps_.Book->SetAlias(p.ID, *answer, p.Name, p.Number);
    rebuild();
    const std::string alias = base::TrimSpace(*answer);
    if (alias.empty()) {
        // The row still carries the old alias, so it is cleared in a copy to get the title the
        // computer has without it. An answer of two spaces trims to empty and takes this branch.
        node::Peer own = p;
        own.Alias.clear();
        sink_.pushStatus(lang::T("main.rename.cleared", own.Title()));
    } else {
        sink_.pushStatus(lang::T("main.rename.done", alias));
    }
}

void mainModel::toggleFav(const peerRow& row) {
    const node::ListEntry& e = row.Entry;
    const std::string title = e.Peer.Title();
    // A computer seen only on the LAN has no book entry yet, so one is made before the favourite
    // mark is set on it.
    if (!deps_.Book->Get(e.Peer.ID)) {
        deps_.Book->Remember(e.Peer.ID, e.Peer.Number, e.Peer.Name, e.Addr);
    }
    deps_.Book->SetFavourite(e.Peer.ID, !e.Peer.Fav);
    rebuild();
    // e is the row as it was before the change, so a true Fav here means the mark has just been
    // removed.
    sink_.pushStatus(lang::T(e.Peer.Fav ? "main.fav.off" : "main.fav.on", title));
}

void mainModel::forget(const peerRow& row) {
    if (!deps_.confirm) return;
    const node::Peer& p = row.Entry.Peer;
    const std::string title = p.Title();
    // Read from the book, not the row, so the question mentions losing a password only if one is
    // stored at this moment.
    const auto stored = deps_.Book->Get(p.ID);
    const bool password = stored && !stored->Password.empty();
    const std::string text = lang::T(password ? "ask.forget.loss.password" : "ask.forget.loss") +
                             " " + lang::T("ask.forget.note");
    if (!deps_.confirm(lang::T("ask.forget.title", title), text, lang::T("menu.forget"))) return;
    deps_.Book->Forget(p.ID);
    rebuild();
    sink_.pushStatus(lang::T("main.forget.done", title));
}

void mainModel::wake(const peerRow& row) {
    const node::Peer& p = row.Entry.Peer;
    const std::string title = p.Title();
    if (p.MAC.empty()) {
        sink_.pushStatus(lang::T("main.wake.nomac"));
        return;
    }
    const auto mac = parseMAC(p.MAC);
    // A stored address that does not parse is shown back to the user, and no task is started.
    if (!mac) {
        sink_.pushStatus(lang::T("main.wake.badmac", p.MAC));
        return;
    }
    // Sending and the pause after it run in the background. The title and the parsed address are
    // copied because row belongs to the caller.
    tasks_.Go([this, mac = *mac, title] {
        const std::string addr = node::MACText(mac);
        if (auto sent = deps_.Wake(mac); !sent) {
            base::Logf("Пробуждение %s (%s): %v", title, addr, sent.error());
            sink_.pushStatus(lang::T("main.wake.failed", sent.error()));
            return;
        }
        base::Logf("Пробуждение: пакет для %s (%s) отправлен", title, addr);
        sink_.pushStatus(lang::T("main.wake.sent"));
        // The computer needs time to come up before the list can see it.
        if (stop_.WaitFor(deps_.AfterWake)) return;
        refresh();
    });
}

// Does not raise stop_, so once startLoop has run this would wait for the refresh loop as well.
void mainModel::waitTasksForTests() {
    tasks_.Wait();
}

}  // namespace app
