#include "app/mainwindow/mainbridge.h"

#include <mutex>
#include <utility>

#include "app/termwatch.h"
#include "lang/lang.h"

namespace app {

std::map<std::string, std::string> mainWords() {
    static constexpr const char* kKeys[] = {
        "menu.openapp", "menu.wizard", "menu.settings",  "menu.hide",
        "menu.quit",    "menu.edit",   "menu.undo",      "menu.cut",
        "app.copy",     "menu.paste",  "menu.selectall", "main.number.hint",
        "main.control", "main.files",  "main.settings",  "main.pick",
    };
    std::map<std::string, std::string> words;
    for (const char* k : kKeys)
        words[k] = lang::T(k);
    return words;
}

MainBridge::~MainBridge() = default;

NativeMain* MainBridge::native() const {
    std::lock_guard lock(mu_);
    return native_;
}

base::Status MainBridge::runMainWindow(NativeMain& win, mainOpts opts, ModelDeps deps,
                                       const std::function<base::Status()>& ensureIdentity) {
    if (ensureIdentity) {
        if (auto id = ensureIdentity(); !id) return id;
    }
    {
        std::lock_guard lock(mu_);
        native_ = &win;
    }
    const bool hidden = opts.Hidden;
    onWizard_ = opts.OnWizard;
    onOpened_ = opts.OnOpened;
    model_ = std::make_unique<mainModel>(std::move(opts), std::move(deps), *this);
    model_->startLoop();
    // Hidden too, the signal is an orderly quit: ending at once would leave
    // keys and buttons a viewer held pressed down on this computer.
    auto term = std::make_unique<TermWatch>([this] {
        if (NativeMain* n = native()) n->uiMainQuit();
    });
    pushWords(mainWords());
    win.uiMainRun("Zelmoran", hidden);

    term.reset();
    model_.reset();  // joins refreshes, connects and wakes before the window goes
    std::lock_guard lock(mu_);
    native_ = nullptr;
    return {};
}

void MainBridge::retitleMain() {
    pushWords(mainWords());
    if (NativeMain* n = native()) n->uiMainRetitle();
    // The rows and the three lines were written in the old language: the
    // list is made again from the last refresh's facts, so that nothing in
    // the window waits for the next refresh to speak the new one.
    if (model_) model_->rebuild();
}

uiRows toUiRows(const std::vector<peerRow>& rows) {
    std::size_t bytes = 0;
    for (const auto& r : rows)
        bytes += r.Entry.Peer.ID.size() + r.Title.size() + r.Detail.size() + r.State.size();
    uiRows out;
    out.reserve(rows.size(), bytes);
    for (const auto& r : rows)
        out.add(r.Entry.Peer.ID, r.Title, r.Detail, r.State, static_cast<int>(r.Reach));
    return out;
}

void MainBridge::pushRows(const std::vector<peerRow>& rows) {
    if (NativeMain* n = native()) n->uiMainRows(toUiRows(rows));
}

void MainBridge::pushStatus(const std::string& text) {
    if (NativeMain* n = native()) n->uiMainStatus(text);
}

void MainBridge::pushMine(const std::string& text) {
    if (NativeMain* n = native()) n->uiMainMine(text);
}

void MainBridge::pushWarning(const std::string& text) {
    if (NativeMain* n = native()) n->uiMainWarn(text);
}

void MainBridge::pushMenu(const std::vector<menuItem>& items) {
    if (NativeMain* n = native()) n->uiMainMenu(items);
}

void MainBridge::pushWords(const std::map<std::string, std::string>& words) {
    if (NativeMain* n = native()) n->uiMainWords(words);
}

void MainBridge::goMainOpened() {
    if (!model_) return;
    model_->showKnown();
    model_->refreshLater();
    if (onOpened_) onOpened_();
}

void MainBridge::goMainActivate(int row, bool files) {
    if (model_) model_->activateRow(row, files);
}

void MainBridge::goMainNumber(const std::string& text, bool files) {
    // The model shows the text itself, before the attempt starts.
    if (model_) (void)model_->activateText(text, files);
}

void MainBridge::goMainMenu(int row) {
    if (model_) pushMenu(model_->menuFor(row));
}

void MainBridge::goMainMenuAction(int row, int action) {
    if (model_) model_->doMenu(row, action);
}

void MainBridge::goMainCopy() {
    if (model_) pushStatus(model_->copyNumber());
}

void MainBridge::goMainSettings() {
    if (model_) model_->settings();
}

void MainBridge::goMainWizard() {
    if (onWizard_) onWizard_();
}

}  // namespace app
