/*
 * Builds the setup assistant's window from one set of arguments, then changes it in place. The
 * constructor makes one page per step id, and the page helpers keep pointers to the widgets that
 * later updates touch; a step that is absent leaves its pointers null, which the setters check.
 * Clicks go out through the callbacks and change no page themselves. Updates come back as closures
 * on the Qt thread, which act only if a window is open when they run. Closing, by the user or by
 * the core, takes one path through closeEvent and the owner's onClose hook.
 */
#include "app/ui/wizardwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/settings/settingsform.h"
#include "app/ui/labels.h"
#include "app/ui/qtmainthread.h"

namespace ui {
namespace {

// The window is a page plus the layout's 20-pixel margin on each side: 520 + 2 * 20 = 560. Change
// the two widths together.
constexpr int kPageWidth = 520;
constexpr int kWindowWidth = 560;

// Titles and reasons run parallel to the step ids; a list that is too short gives an empty string
// instead of a read past its end.
QString at(const std::vector<std::string>& v, std::size_t i) {
    return i < v.size() ? utf8(v[i]) : QString();
}

}  // namespace

// Keeps cb by reference, so the callbacks must outlive the window. The chrome texts are copied
// before any widget is made, because the page helpers and buttons read them through text().
WizardWindow::WizardWindow(app::WizardCallbacks& cb, const app::uiWizardArgs& a)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint),
      cb_(cb),
      steps_(a.stepIds) {
    for (const auto& t : a.chrome)
        text_.push_back(utf8(t));
    setWindowTitle(text(0));

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    int tallest = 0;
    // Page i of the stack belongs to steps_[i]; showStep relies on the two having the same order.
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        QWidget* p = page(at(a.titles, i), at(a.whys, i));
        switch (steps_[i]) {
            case app::stepPlace:
                pagePlace(p);
                break;
            case app::stepPassword:
                pagePassword(p);
                break;
            case app::stepPerms:
                pagePerms(p, a.permTitles, utf8(a.netNote));
                break;
            case app::stepAutostart:
                pageAutostart(p, a.autostartOn, utf8(a.autoNote));
                break;
            // Any id not named above gets the closing page, so each step still adds exactly one
            // page and the indexes stay in line with steps_.
            default:
                pageDone(p);
                break;
        }
        // The stretch takes the spare height of shorter pages, keeping their rows at the top. The
        // cast holds because page() gives each page a QVBoxLayout.
        static_cast<QVBoxLayout*>(p->layout())->addStretch(1);
        // Measured at the real page width, since wrapped text grows taller as it gets narrower. A
        // tallest page of 300 pixels makes the stack 324 high.
        tallest = std::max(tallest, p->layout()->totalHeightForWidth(kPageWidth));
        pages_->addWidget(p);
    }
    // Every page fits without the window changing size.
    pages_->setFixedSize(kPageWidth, tallest + 24);

    status_ = formLabel(QString(), Tone::Secondary, 11, kPageWidth, this);
    status_->setObjectName(QStringLiteral("status"));
    back_ = new QPushButton(text(1), this);
    back_->setObjectName(QStringLiteral("backButton"));
    next_ = new QPushButton(text(2), this);
    next_->setObjectName(QStringLiteral("nextButton"));
    // A focused push button with autoDefault clicks itself on Return. Back and the page buttons
    // turn it off because keyPressEvent gives that key to Next.
    back_->setAutoDefault(false);
    next_->setDefault(true);
    connect(back_, &QPushButton::clicked, this, [this] { cb_.goWizardBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { cb_.goWizardNext(); });

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(10);
    v->addWidget(pages_);
    v->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    v->addLayout(buttons);
    // Computed last, when the layout holds its rows; earlier the height would leave some of them
    // out.
    setFixedSize(kWindowWidth, v->totalHeightForWidth(kWindowWidth));
}

// The chrome texts are addressed by position, so their sender must keep the order: 0 the window
// title, 1 Back, 2 Next, 3 the place page, 4 to 6 the password page, 7 to 10 the permissions page,
// 11 the autostart box. An index outside the list gives an empty string.
QString WizardWindow::text(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < text_.size() ? text_[static_cast<std::size_t>(i)]
                                                                : QString();
}

QWidget* WizardWindow::page(const QString& title, const QString& why) {
    auto* p = new QWidget(pages_);
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(formLabel(title, Tone::Normal, 15, kPageWidth, p));
    v->addWidget(formLabel(why, Tone::Secondary, 12, kPageWidth, p));
    return p;
}

void WizardWindow::pagePlace(QWidget* p) {
    auto* reveal = new QPushButton(text(3), p);
    reveal->setAutoDefault(false);
    connect(reveal, &QPushButton::clicked, this, [this] { cb_.goWizardReveal(); });
    p->layout()->addWidget(reveal);
}

void WizardWindow::pagePassword(QWidget* p) {
    pass_ = new QLineEdit(p);
    pass_->setObjectName(QStringLiteral("passField"));
    again_ = new QLineEdit(p);
    again_->setObjectName(QStringLiteral("againField"));
    for (QLineEdit* f : {pass_, again_}) {
        f->setEchoMode(QLineEdit::Password);
        f->setFixedWidth(kPageWidth);
        // Return in either field does the same as the button below: it submits both fields and
        // leaves the page where it is.
        connect(f, &QLineEdit::returnPressed, this, [this] { savePass(); });
        p->layout()->addWidget(f);
    }
    pass_->setPlaceholderText(text(4));
    again_->setPlaceholderText(text(5));
    auto* set = new QPushButton(text(6), p);
    set->setAutoDefault(false);
    connect(set, &QPushButton::clicked, this, [this] { savePass(); });
    p->layout()->addWidget(set);
}

void WizardWindow::pagePerms(QWidget* p, const std::vector<std::string>& titles,
                             const QString& netNote) {
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* row = new QWidget(p);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        QLabel* title = formLabel(utf8(titles[i]), Tone::Normal, 12, 0, row);
        // Fixed widths line up the columns across rows. With the button shown, the state word gets
        // 520 - 190 - 96 - 2 * 8 = 218 pixels.
        title->setFixedWidth(190);
        QLabel* state = formLabel(text(7), Tone::Secondary, 12, 0, row);
        auto* button = new QPushButton(text(8), row);
        button->setFixedWidth(96);
        button->setAutoDefault(false);
        // Hidden until setPerm reports the row's state; until then the row shows the neutral text
        // 7.
        button->hide();
        // Captured by value, since the click comes long after the loop has ended.
        const int index = static_cast<int>(i);
        button->setObjectName(QStringLiteral("permButton%1").arg(index));
        connect(button, &QPushButton::clicked, this, [this, index] { cb_.goWizardPerm(index); });
        h->addWidget(title);
        h->addWidget(state, 1);
        h->addWidget(button);
        row->setFixedWidth(kPageWidth);
        // Both vectors grow together, so one index names the same row in each; setPerm checks its
        // index against only one of them.
        permWords_.push_back(state);
        permButtons_.push_back(button);
        p->layout()->addWidget(row);
    }
    permNote_ = formLabel(text(9), Tone::Secondary, 11, kPageWidth, p);
    permNote_->setObjectName(QStringLiteral("permNote"));
    p->layout()->addWidget(permNote_);
    p->layout()->addWidget(formLabel(netNote, Tone::Secondary, 11, kPageWidth, p));
    auto* restart = new QPushButton(text(10), p);
    restart->setAutoDefault(false);
    connect(restart, &QPushButton::clicked, this, [this] { cb_.goWizardRestart(); });
    p->layout()->addWidget(restart);
}

void WizardWindow::pageAutostart(QWidget* p, std::optional<bool> on, const QString& note) {
    autostart_ = new QCheckBox(text(11), p);
    autostart_->setObjectName(QStringLiteral("autostart"));
    // Until the state is known the box cannot be clicked.
    autostart_->setChecked(on.value_or(false));
    autostart_->setEnabled(on.has_value());
    // clicked fires for the user's action but not for setChecked, so setAutostart can correct the
    // box without calling back into the core.
    connect(autostart_, &QCheckBox::clicked, this,
            [this](bool checked) { cb_.goWizardAutostart(checked); });
    p->layout()->addWidget(autostart_);
    autoNote_ = formLabel(note, Tone::Secondary, 11, kPageWidth, p);
    autoNote_->setObjectName(QStringLiteral("autoNote"));
    p->layout()->addWidget(autoNote_);
}

void WizardWindow::pageDone(QWidget* p) {
    doneText_ = formLabel(QString(), Tone::Normal, 12, kPageWidth, p);
    doneText_->setObjectName(QStringLiteral("doneText"));
    p->layout()->addWidget(doneText_);
}

// Both texts go to the callback unchecked. The fields are cleared only when it accepts them; after
// a refusal they keep their text for correction.
void WizardWindow::savePass() {
    if (pass_ == nullptr || again_ == nullptr) return;
    if (cb_.goWizardPassword(pass_->text().toStdString(), again_->text().toStdString())) {
        pass_->clear();
        again_->clear();
    }
}

// Finds the page by step id, not by position: without a place step, for instance, the password
// step has index 0. An unknown id changes nothing. The status line is cleared so that a message
// about the previous page does not stay.
bool WizardWindow::showStep(int step, bool hideBack, const QString& next) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i] != step) continue;
        pages_->setCurrentIndex(static_cast<int>(i));
        back_->setVisible(!hideBack);
        next_->setText(next);
        status_->clear();
        return true;
    }
    return false;
}

QLabel* WizardWindow::permWord(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < permWords_.size()
               ? permWords_[static_cast<std::size_t>(i)]
               : nullptr;
}

// Only permMissing is treated as missing; other states count as not missing. An index outside the
// rows is ignored.
void WizardWindow::setPerm(int index, int state, const QString& text, const QString& button) {
    QLabel* l = permWord(index);
    if (l == nullptr) return;
    showPermRow(l, permButtons_[static_cast<std::size_t>(index)], state == app::permMissing, text,
                button);
}

void WizardWindow::setPermNote(const QString& text) {
    if (permNote_ != nullptr) permNote_->setText(text);
}

// Also enables a box that was built disabled because its state was unknown.
void WizardWindow::setAutostart(bool on, const QString& note) {
    if (autostart_ != nullptr) {
        autostart_->setChecked(on);
        autostart_->setEnabled(true);
    }
    if (autoNote_ != nullptr) autoNote_->setText(note);
}

void WizardWindow::setDone(const QString& text) {
    if (doneText_ != nullptr) doneText_->setText(text);
}

// Sets the tone with every text, so an ordinary message after an error does not stay red.
void WizardWindow::setStatus(const QString& text, bool isError) {
    status_->setText(text);
    setTone(status_, isError ? Tone::Red : Tone::Secondary);
}

// The hook runs last and only for an accepted close. It gives up ownership of this window while
// this handler is still on the stack, which is why the owner uses deleteLater.
void WizardWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    if (e->isAccepted() && onClose) onClose();
}

void WizardWindow::keyPressEvent(QKeyEvent* e) {
    // Return is Next's key, except in a password field, where it sets the
    // password.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == 0) {
        // QLineEdit passes Return on to its parents after emitting returnPressed. Without this
        // test one press would save the password and click Next as well.
        QWidget* f = focusWidget();
        if (f != pass_ && f != again_) {
            next_->click();
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

// The hook captures this object, so it is dropped before the members are destroyed.
WizardNativeQt::~WizardNativeQt() {
    if (current_) current_->onClose = nullptr;
}

// The entry points' way to the Qt thread. The closures own their arguments and test current_ when
// they run, not when posted, because the window may open or close in between.
template <typename F>
void WizardNativeQt::post(F fn) {
    PostWhile(main_, this, std::move(fn));
}

void WizardNativeQt::uiWizardRun(app::uiWizardArgs a) {
    post([this, a = std::move(a)] { build(a); });
}

// A run while a window is open only brings it forward; the new arguments are dropped.
void WizardNativeQt::build(const app::uiWizardArgs& a) {
    if (current_) {
        current_->raise();
        current_->activateWindow();
        return;
    }
    if (cb_ == nullptr) return;
    current_ = std::make_unique<WizardWindow>(*cb_, a);
    WizardWindow* w = current_.get();
    // The comparison lets the hook act once: after the release current_ no longer holds w, so a
    // further close event reports nothing.
    w->onClose = [this, w] {
        if (current_.get() != w) return;
        // Cleared before the core hears of it, so that updates posted from
        // now on find no window. Deleted once its close event is over.
        current_.release()->deleteLater();
        if (cb_ != nullptr) cb_->goWizardClosed();
    };
    // The constructor has fixed the size, so the window can be centred before it is shown: in an
    // available width of 1920 its left edge lands at about 680.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r = w->geometry();
        r.moveCenter(s->availableGeometry().center());
        w->move(r.topLeft());
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void WizardNativeQt::uiWizardFront() {
    post([this] {
        if (!current_) return;
        current_->show();
        current_->raise();
        current_->activateWindow();
    });
}

void WizardNativeQt::uiWizardShow(int step, bool hideBack, std::string nextTitle) {
    post([this, step, hideBack, t = std::move(nextTitle)] {
        if (current_) current_->showStep(step, hideBack, utf8(t));
    });
}

void WizardNativeQt::uiWizardPerm(int index, int state, std::string text, std::string button) {
    post([this, index, state, t = std::move(text), b = std::move(button)] {
        if (current_) current_->setPerm(index, state, utf8(t), utf8(b));
    });
}

void WizardNativeQt::uiWizardPermNote(std::string text) {
    post([this, t = std::move(text)] {
        if (current_) current_->setPermNote(utf8(t));
    });
}

void WizardNativeQt::uiWizardAutostart(bool on, std::string note) {
    post([this, on, n = std::move(note)] {
        if (current_) current_->setAutostart(on, utf8(n));
    });
}

// Joined with line breaks between the lines, not after the last; empty lines survive as gaps, so
// "a", "", "b" shows b two lines below a.
void WizardNativeQt::uiWizardDone(std::vector<std::string> lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    post([this, t = std::move(joined)] {
        if (current_) current_->setDone(utf8(t));
    });
}

void WizardNativeQt::uiWizardStatus(std::string text, bool isError) {
    post([this, t = std::move(text), isError] {
        if (current_) current_->setStatus(utf8(t), isError);
    });
}

// close() goes through closeEvent, so the core gets goWizardClosed here just as when the user
// closes the window.
void WizardNativeQt::uiWizardClose() {
    post([this] {
        if (current_) current_->close();
    });
}

}  // namespace ui
