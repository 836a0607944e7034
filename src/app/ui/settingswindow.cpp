/*
 * Builds the settings dialog from one argument record and keeps it in step with the core. User
 * actions go out through the callbacks, with the field texts as they stand at that moment where
 * they matter; the core's answers come back as posted tasks that act on whichever dialog is
 * current when they run, and do nothing when there is none. The window's size is fixed, so
 * setSummary, setAutostart and a refused save measure the layout again after changing a text. A
 * finished or replaced dialog goes to deleteLater, because one of its own signals may still be on
 * the stack.
 */
#include "app/ui/settingswindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "app/ui/labels.h"
#include "app/ui/qtmainthread.h"

namespace ui {
namespace {

constexpr int kRowWidth = 500;
constexpr int kWindowWidth = 540;
constexpr int kNoteGap = 10;  // added to the spacing of 6 after each note: 16

// A key without an entry gives a null string, so its label is blank and the window still opens.
QString word(const std::map<std::string, std::string>& words, const char* key) {
    auto it = words.find(key);
    return it == words.end() ? QString() : utf8(it->second);
}

// A note: secondary, 11 px, wrapped within the row width.
QLabel* note(const QString& text, QWidget* parent) {
    return formLabel(text, Tone::Secondary, 11, kRowWidth, parent);
}

QLabel* caption(const QString& text, QWidget* parent) {
    return formLabel(text, Tone::Secondary, 11, 0, parent);
}

}  // namespace

// Fills every row from a before connecting any signal, so the starting values trigger no callback.
// The widgets are children of the dialog and go with it; the member pointers own nothing.
SettingsDialog::SettingsDialog(app::SettingsCallbacks& cb, const app::uiSettingsArgs& a)
    : cb_(cb), passWarn_(utf8(a.passWarn)), passOk_(utf8(a.passOk)) {
    const auto& w = a.words;
    setWindowTitle(word(w, "settings.title"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(6);
    // Returns its argument so that it can be used inside the addWidget calls.
    auto fixed = [](QWidget* row) {
        row->setFixedWidth(kRowWidth);
        return row;
    };

    v->addWidget(caption(word(w, "settings.lang.label"), this));
    lang_ = new QComboBox(this);
    lang_->setObjectName(QStringLiteral("language"));
    for (const auto& t : a.langTitles)
        lang_->addItem(utf8(t));
    // An index outside the list leaves the combo box at its own choice: the first title, or
    // nothing when there are no titles.
    if (a.langIndex >= 0 && a.langIndex < lang_->count()) lang_->setCurrentIndex(a.langIndex);
    auto* langRow = new QHBoxLayout;
    langRow->setSpacing(8);
    langRow->addWidget(lang_);
    langRow->addStretch(1);
    v->addLayout(langRow);
    v->addWidget(note(word(w, "settings.lang.hint"), this));
    v->addSpacing(kNoteGap);

    v->addWidget(caption(word(w, "settings.name.label"), this));
    name_ = new QLineEdit(utf8(a.name), this);
    name_->setObjectName(QStringLiteral("nameField"));
    v->addWidget(fixed(name_));
    v->addWidget(note(word(w, "settings.name.hint"), this));
    v->addSpacing(kNoteGap);

    v->addWidget(caption(word(w, "settings.pass.label"), this));
    pass_ = new QLineEdit(utf8(a.pass), this);
    pass_->setObjectName(QStringLiteral("passField"));
    pass_->setEchoMode(QLineEdit::Password);
    pass_->setPlaceholderText(word(w, "settings.pass.placeholder"));
    v->addWidget(fixed(pass_));
    // Empty only until showPassNote runs at the end of the constructor, before the height is
    // measured.
    passNote_ = note(QString(), this);
    passNote_->setObjectName(QStringLiteral("passNote"));
    v->addWidget(passNote_);
    v->addSpacing(kNoteGap);

    v->addWidget(caption(word(w, "settings.relay.label"), this));
    relay_ = new QLineEdit(utf8(a.relay), this);
    relay_->setObjectName(QStringLiteral("relayField"));
    relay_->setPlaceholderText(word(w, "settings.relay.placeholder"));
    v->addWidget(fixed(relay_));
    v->addWidget(note(word(w, "settings.relay.hint"), this));
    v->addSpacing(kNoteGap);

    autostart_ = new QCheckBox(word(w, "settings.autostart"), this);
    autostart_->setObjectName(QStringLiteral("autostart"));
    // Until the state is known the box cannot be clicked.
    autostart_->setChecked(a.autostartOn.value_or(false));
    autostart_->setEnabled(a.autostartOn.has_value());
    v->addWidget(autostart_);
    autoNote_ = note(utf8(a.autoNote), this);
    autoNote_->setObjectName(QStringLiteral("autoNote"));
    v->addWidget(autoNote_);
    v->addSpacing(kNoteGap);

    v->addWidget(formLabel(word(w, "settings.perms.title"), Tone::Normal, 12, 0, this));
    // Position i ties a row together: it indexes permWords_ and permButtons_ and is the number
    // handed to goSettingsPermRequest. Both vectors must grow by one in each pass.
    for (std::size_t i = 0; i < a.permTitles.size(); ++i) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        QLabel* title = formLabel(utf8(a.permTitles[i]), Tone::Normal, 12, 0, row);
        title->setFixedWidth(190);
        QLabel* state = formLabel(word(w, "perm.checking"), Tone::Secondary, 12, 0, row);
        auto* button = new QPushButton(word(w, "app.grant"), row);
        button->setFixedWidth(96);
        // Buttons in a dialog are auto-default unless told otherwise; a focused one would then
        // take Return away from Save.
        button->setAutoDefault(false);
        // While the state is still being checked the row offers nothing to press; setPerm later
        // hands both the word and the button to showPermRow.
        button->hide();
        h->addWidget(title);
        h->addWidget(state, 1);
        h->addWidget(button);
        const int index = static_cast<int>(i);
        button->setObjectName(QStringLiteral("permButton%1").arg(index));
        connect(button, &QPushButton::clicked, this,
                [this, index] { cb_.goSettingsPermRequest(index); });
        // The fix hint is the row's tool tip: nothing on X11 can be opened
        // for the user, so this is where the hint is read.
        if (i < a.permFixes.size() && !a.permFixes[i].empty()) {
            title->setToolTip(utf8(a.permFixes[i]));
            row->setToolTip(utf8(a.permFixes[i]));
        }
        permWords_.push_back(state);
        permButtons_.push_back(button);
        v->addWidget(fixed(row));
    }
    summary_ = note(word(w, "settings.perms.checking"), this);
    summary_->setObjectName(QStringLiteral("summary"));
    v->addWidget(summary_);
    v->addSpacing(kNoteGap);

    status_ = formLabel(utf8(a.status), Tone::Red, 11, kRowWidth, this);
    status_->setObjectName(QStringLiteral("status"));
    v->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton(word(w, "app.cancel"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(word(w, "app.save"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setDefault(true);  // Return saves; Escape is the dialog's reject
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    v->addLayout(buttons);

    // activated comes only from a choice by the user, not from setCurrentIndex. The unsaved field
    // texts go along, so the receiver has them if it rebuilds the window in the new language.
    connect(lang_, &QComboBox::activated, this, [this](int index) {
        cb_.goSettingsLang(index, name_->text().toStdString(), pass_->text().toStdString(),
                           relay_->text().toStdString());
    });
    connect(pass_, &QLineEdit::textChanged, this, [this] { showPassNote(); });
    // clicked, unlike toggled, is not emitted by setChecked, so a state reported through
    // setAutostart does not go back to the core as a request.
    connect(autostart_, &QCheckBox::clicked, this,
            [this](bool checked) { cb_.goSettingsAutostart(checked); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    // Must come before the size is fixed, since the note's text counts towards the height.
    showPassNote();
    name_->setFocus();
    // Width fixed, height what the content needs (a longer language gives a
    // taller window); the margins give the 40 px beyond the rows.
    setFixedSize(kWindowWidth, v->totalHeightForWidth(kWindowWidth));
}

// The sign is tested before the cast, which would turn -1 into a huge index. With three rows, 0 to
// 2 give a label, -1 and 3 give null.
QLabel* SettingsDialog::permWord(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < permWords_.size()
               ? permWords_[static_cast<std::size_t>(i)]
               : nullptr;
}

// Any non-empty text counts as a password, even a single space. Runs on each edit and once from
// the constructor.
void SettingsDialog::showPassNote() {
    const bool set = !pass_->text().isEmpty();
    passNote_->setText(set ? passOk_ : passWarn_);
    setTone(passNote_, set ? Tone::Secondary : Tone::Red);
}

// A non-zero answer closes the dialog through accept, whose finished signal leads to
// SettingsNativeQt::closed. On zero the window stays open with the fields untouched and shows what
// the callback wrote into buf.
void SettingsDialog::save() {
    // Starts as an empty string, so a refusal that writes no message clears the status line
    // instead of showing stray bytes.
    char buf[1024] = {'\0'};
    const int ok = cb_.goSettingsSave(name_->text().toStdString(), pass_->text().toStdString(),
                                      relay_->text().toStdString(), buf, sizeof buf);
    if (ok != 0) {
        accept();
        return;
    }
    status_->setText(utf8(buf));
    // The message may wrap to more lines than the old text, and a fixed-size window does not grow
    // by itself.
    setFixedSize(kWindowWidth, layout()->totalHeightForWidth(kWindowWidth));
}

// An index past the rows is dropped. permWord's check covers the button too, as the two vectors
// have the same length. Only permMissing is passed on as missing; any other state counts as not
// missing.
void SettingsDialog::setPerm(int index, int state, const QString& text, const QString& button) {
    QLabel* l = permWord(index);
    if (l == nullptr) return;
    showPermRow(l, permButtons_[static_cast<std::size_t>(index)], state == app::permMissing, text,
                button);
}

void SettingsDialog::setSummary(const QString& text) {
    summary_->setText(text);
    setFixedSize(kWindowWidth, layout()->totalHeightForWidth(kWindowWidth));
}

void SettingsDialog::setAutostart(bool on, const QString& text) {
    autostart_->setChecked(on);
    // The first report ends the disabled state the box has when it was built without a known
    // value.
    autostart_->setEnabled(true);
    autoNote_->setText(text);
    setFixedSize(kWindowWidth, layout()->totalHeightForWidth(kWindowWidth));
}

// ActivationChange arrives both when the window gains and when it loses activation; isActiveWindow
// picks out the gain, so leaving the window asks for nothing.
void SettingsDialog::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // Coming back to the window (say, after fixing the display) re-checks.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) cb_.goSettingsRefresh();
}

SettingsNativeQt::~SettingsNativeQt() {
    // The dialog is destroyed as a member after this body. Cut off first, nothing it emits on the
    // way can reach closed on an object already being torn down.
    if (current_) current_->disconnect(this);
}

void SettingsNativeQt::uiSettingsRun(app::uiSettingsArgs a) {
    // The task owns the record until it runs, so nothing in it depends on the caller's strings.
    PostWhile(main_, this, [this, a = std::move(a)] { build(a); });
}

// With a window open and no replace, that window is raised and the new arguments are dropped. With
// replace, the old one is moved out of current_ first, so the raise branch is passed over and a
// new dialog is built.
void SettingsNativeQt::build(const app::uiSettingsArgs& a) {
    std::unique_ptr<SettingsDialog> old;
    if (a.replace && current_) {
        // The old window goes without reporting a close: the new one is the
        // current window from here on.
        old = std::move(current_);
        old->disconnect(this);
        old->hide();
    }
    if (current_) {
        current_->raise();
        current_->activateWindow();
        return;
    }
    if (cb_ == nullptr) return;
    current_ = std::make_unique<SettingsDialog>(*cb_, a);
    SettingsDialog* d = current_.get();
    // d is captured to tell which dialog finished; closed compares it with the current one.
    connect(d, &QDialog::finished, this, [this, d] { closed(d); });
    // Centred within the area free of panels. Without a screen the position is left to the window
    // system.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r = d->geometry();
        r.moveCenter(s->availableGeometry().center());
        d->move(r.topLeft());
    }
    d->show();
    d->raise();
    d->activateWindow();
    // Asked only after current_ holds the new dialog, so the tasks that bring the answers find it.
    cb_->goSettingsRefresh();
    // Deleted once control is back in the event loop: the old window may be
    // the sender of the callback that asked for this rebuild.
    if (old) old.release()->deleteLater();
}

void SettingsNativeQt::closed(SettingsDialog* d) {
    // A dialog that is no longer current must not take its successor down with it.
    if (current_.get() != d) return;
    // Its own finished signal is still being delivered: deleted later.
    current_.release()->deleteLater();
}

void SettingsNativeQt::uiSettingsPerm(int index, int state, std::string text, std::string button) {
    // current_ is touched on the Qt thread alone and therefore needs no lock. It is tested when
    // the task runs, not when it is posted, as the window may close in between.
    PostWhile(main_, this,
              [this, index, state, text = std::move(text), button = std::move(button)] {
                  if (current_) current_->setPerm(index, state, utf8(text), utf8(button));
              });
}

void SettingsNativeQt::uiSettingsPermSummary(std::string text) {
    PostWhile(main_, this, [this, text = std::move(text)] {
        if (current_) current_->setSummary(utf8(text));
    });
}

void SettingsNativeQt::uiSettingsAutostart(bool on, std::string note) {
    PostWhile(main_, this, [this, on, note = std::move(note)] {
        if (current_) current_->setAutostart(on, utf8(note));
    });
}

}  // namespace ui
