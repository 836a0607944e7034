/*
 * Lays out a control strip above a picture view and turns clicks, window events and a timer into
 * calls on app::RemoteCallbacks. Clicks in the strip run their callback first and then put the
 * focus back on the view. Moves and resizes report the place at once, while the size goes out
 * later, through a timer that each resize starts again. Activation drives the keyboard grab and
 * what input capture holds. Closing and shutdown() share closed_, so whichever comes first ends
 * the session and the other does nothing more.
 */
#include "app/ui/remotewindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>

#include "app/remote/remoteframe.h"
#include "app/ui/input.h"
#include "app/ui/remoteicons.h"
#include "app/ui/remoteview.h"

namespace ui {
namespace {

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The right and bottom edges are one past the last pixel: x 100 with width 50 gives 150, where
// QRect::right() would say 149.
base::Rect rectOf(const QRect& r) {
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

}  // namespace

StatusText::StatusText(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setPointSizeF(11);
    setFont(f);
    // With the width hint ignored, a long status neither widens the strip nor pushes the buttons
    // out; it gets what room is left.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFocusPolicy(Qt::NoFocus);
}

void StatusText::setText(const QString& text, bool warn) {
    text_ = text;
    warn_ = warn;
    setToolTip(text);
    // A repaint is enough: the size policy ignores the hinted width, so a new text needs no new
    // layout.
    update();
}

QSize StatusText::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize StatusText::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void StatusText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(warn_ ? QColor(Qt::red) : palette().color(QPalette::PlaceholderText));
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
    // Plain text only: a status never renders markup the other side sent.
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// The strip is built before view_ exists. That works because its handlers touch view_ only when
// clicked, and the setMonitors() call in buildStrip() does not use it.
RemoteWindow::RemoteWindow(app::RemoteCallbacks& cb, Surface& surface, view::VideoLayer& video,
                           InputCapture& input, const app::RemoteOpenArgs& a, bool sysKeys)
    : cb_(cb), input_(input), sysKeys_(sysKeys) {
    // Closing only hides the window. The object stays with its owner, and closed() can still be
    // asked.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(q(a.Title));
    setMinimumSize(kMinWidth, kMinHeight);
    quitTitle_ = q(a.QuitTitle);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildStrip(a);
    column->addWidget(strip_);
    view_ = new PictureView(cb, surface, video, input, this);
    view_->setEmptyText(q(a.ConnectingText));
    column->addWidget(view_, 1);
    // Focus given to the window itself lands on the view, which takes the keys.
    setFocusProxy(view_);
    view_->setFocus();

    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    QObject::connect(&settle_, &QTimer::timeout, this, [this] { settleNow(); });
    placeAt(a);
}

RemoteWindow::~RemoteWindow() {
    ungrabKeys();
}

void RemoteWindow::buildStrip(const app::RemoteOpenArgs& a) {
    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("strip"));
    strip_->setFixedHeight(kStrip);
    strip_->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(strip_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    stripRow_ = row;
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    outer->addLayout(row, 1);
    auto* line = new QFrame(strip_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    outer->addWidget(line);

    auto* mons = new QWidget(strip_);
    monRow_ = new QHBoxLayout(mons);
    monRow_->setContentsMargins(0, 0, 0, 0);
    monRow_->setSpacing(0);
    monGroup_ = new QButtonGroup(mons);
    monGroup_->setExclusive(true);
    // idClicked comes from clicks, not from setChecked(), so setMonitors() can select a segment
    // without the choice going back to the session. The id is the segment's index.
    QObject::connect(monGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        cb_.goPickMonitor(id);
        backToPicture();
    });
    row->addWidget(mons);
    // Shows one disabled segment until labels arrive. It needs monRow_ and monGroup_, hence its
    // place after both.
    setMonitors({}, 0);

    auto combo = [&](const std::vector<std::string>& names, int index,
                     std::function<void(int)> pick) {
        auto* box = new QComboBox(strip_);
        for (const auto& n : names)
            box->addItem(q(n));
        // An index out of range is skipped and leaves the box at its own default.
        if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
        box->setFocusPolicy(Qt::NoFocus);
        // activated is sent for the user's choice only, so setZoomIndex() causes no callback. pick
        // is captured by copy because the parameter is gone once combo returns.
        QObject::connect(box, &QComboBox::activated, this, [this, pick](int i) {
            pick(i);
            backToPicture();
        });
        row->addWidget(box);
        return box;
    };
    quality_ = combo(a.QualityNames, a.QualityIndex, [this](int i) { cb_.goPickQuality(i); });
    quality_->setObjectName(QStringLiteral("qualityBox"));
    zoom_ = combo(a.ZoomNames, a.ZoomIndex, [this](int i) { cb_.goPickZoom(i); });
    zoom_->setObjectName(QStringLiteral("zoomBox"));

    auto button = [&](const std::string& title, std::function<void()> act) {
        auto* b = new QPushButton(q(title), strip_);
        b->setFocusPolicy(Qt::NoFocus);
        QObject::connect(b, &QPushButton::clicked, this, [this, act] {
            act();
            backToPicture();
        });
        row->addWidget(b);
        return b;
    };
    sound_ = button(a.SoundTitle, [this] { cb_.goToggleSound(); });
    sound_->setObjectName(QStringLiteral("soundButton"));
    sysKeysBtn_ = button(a.SysKeysTitle, [this] { cb_.goToggleSysKeys(); });
    sysKeysBtn_->setObjectName(QStringLiteral("sysKeysButton"));
    sysKeysBtn_->setToolTip(q(a.SysKeysTip));
    files_ = button(a.FilesTitle, [this] { cb_.goOpenFiles(); });
    files_->setObjectName(QStringLiteral("filesButton"));
    image_ = button(a.ImageTitle, [this] { cb_.goPutClipImage(); });
    image_->setObjectName(QStringLiteral("imageButton"));

    status_ = new StatusText(strip_);
    status_->setText(q(a.ConnectingText), false);
    row->addWidget(status_, 1);
}

// app::openFrame() decides between the given place and centring, from the work areas of the
// screens. On a work area of 1920 by 1040 at 0,0 the centre is 959,519, so a centred window of
// 1280 by 720 goes to 319,159. Without a primary screen only the size is set.
void RemoteWindow::placeAt(const app::RemoteOpenArgs& a) {
    std::vector<base::Rect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens.push_back(rectOf(s->availableGeometry()));
    const auto f =
        app::openFrame(node::WinPlace{a.X, a.Y, a.W, a.H, a.Full}, screens, kWidth, kHeight);
    if (!f.Centre) {
        setGeometry(f.Frame.Left, f.Frame.Top, f.Frame.Width(), f.Frame.Height());
        return;
    }
    resize(kWidth, kHeight);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect avail = s->availableGeometry();
        move(avail.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

void RemoteWindow::setStatus(const QString& text, bool warn) {
    status_->setText(text, warn);
    view_->setEmptyText(text);
}

// Rebuilds the segments, with the index in labels as button id. From three labels on, the last one
// stands for all screens: three labels give monitors 1 and 2 and a wider third segment. Fewer than
// three give a single segment with the unnumbered icon, disabled because there is nothing to
// choose.
void RemoteWindow::setMonitors(const QStringList& labels, int selected) {
    for (QToolButton* b : monButtons_) {
        monGroup_->removeButton(b);
        delete b;
    }
    monButtons_.clear();
    const int n = static_cast<int>(labels.size());
    const int count = n >= 3 ? n : 1;
    const double dpr = devicePixelRatioF();
    for (int i = 0; i < count; ++i) {
        auto* b = new QToolButton(monRow_->parentWidget());
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setIconSize(QSize(18, 16));
        const bool all = n >= 3 && i == count - 1;
        b->setIcon(all ? allScreensIcon(dpr) : monitorIcon(n >= 3 ? i + 1 : 0, dpr));
        b->setFixedWidth(all ? 32 : 28);
        if (i < n) b->setToolTip(labels[i]);
        monGroup_->addButton(b, i);
        monRow_->addWidget(b);
        monButtons_.push_back(b);
    }
    // A selection out of range falls on the last segment, so one is checked in each case: with
    // three segments, both -1 and 3 give index 2.
    const int pick = selected >= 0 && selected < count ? selected : count - 1;
    monButtons_[static_cast<std::size_t>(pick)]->setChecked(true);
    monRow_->parentWidget()->setEnabled(count >= 2);
}

void RemoteWindow::setZoomIndex(int index) {
    if (index >= 0 && index < zoom_->count()) zoom_->setCurrentIndex(index);
}

void RemoteWindow::setSysKeys(const QString& title, bool on) {
    sysKeysBtn_->setText(title);
    sysKeys_ = on;
    // Switched on while another window is active, the grab waits; changeEvent() makes it at the
    // next activation.
    if (!on) {
        ungrabKeys();
    } else if (isActiveWindow()) {
        grabKeys();
    }
}

void RemoteWindow::setSound(const QString& title) {
    sound_->setText(title);
}

void RemoteWindow::backToPicture() {
    view_->setFocus(Qt::OtherFocusReason);
}

void RemoteWindow::reportPlace() {
    // A hidden window has no place worth keeping, and after closing the session has had its last
    // report.
    if (!isVisible() || closed_) return;
    // geometry() leaves out the window frame, which matches the setGeometry() in placeAt().
    const QRect g = geometry();
    cb_.goWindowPlace(g.x(), g.y(), g.width(), g.height(), isFullScreen());
}

void RemoteWindow::settleNow() {
    // Device pixels, unlike the logical ones in reportPlace().
    const QSize b = view_->backingSize();
    cb_.goSettled(b.width(), b.height());
}

void RemoteWindow::settleSoon() {
    // start() on a running timer begins the wait anew, so a drag with many resizes ends in one
    // report, kSettleMs after the last.
    settle_.start();
}

void RemoteWindow::grabKeys() {
    // A second call while grabbed neither asks the X server again nor reports a refusal.
    if (grabbed_) return;
    QWindow* w = windowHandle();
    // Only the X server can hand the whole keyboard to one window; it says no
    // while another client holds a grab.
    const bool ok = QGuiApplication::platformName() == QLatin1String("xcb") && w != nullptr &&
                    w->setKeyboardGrabEnabled(true);
    if (ok) {
        grabbed_ = true;
    } else {
        // Also reached when there is no native window yet. grabbed_ stays false, so ungrabKeys()
        // has nothing to undo, and a later activation tries again if sysKeys_ is still on.
        cb_.goSysKeysRefused();
    }
}

void RemoteWindow::ungrabKeys() {
    if (!grabbed_) return;
    grabbed_ = false;
    if (QWindow* w = windowHandle()) w->setKeyboardGrabEnabled(false);
}

void RemoteWindow::releaseEverything() {
    input_.releaseEverything();
}

void RemoteWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Hiding a closed window can still change its activation; after goClosing() that must not
    // reach input capture or grab the keyboard.
    if (closed_) return;
    if (e->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            // Asks the system for the modifiers held now. Those known from the last event may be
            // out of date, since keys can change while another window is active.
            input_.focusIn(QGuiApplication::queryKeyboardModifiers());
            if (sysKeys_) grabKeys();
        } else {
            ungrabKeys();
            releaseEverything();
        }
    } else if (e->type() == QEvent::WindowStateChange) {
        reportPlace();
        settleSoon();
    }
}

void RemoteWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    reportPlace();
}

void RemoteWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    reportPlace();
    settleSoon();
}

// The order matters. The place is reported before closed_ is set, because reportPlace() is silent
// afterwards. closed_ is set before the callbacks, so a close or shutdown() arriving from inside
// them returns early. Held keys are released while the session still runs, then goClosing() ends
// it. A second close is accepted and does nothing else.
void RemoteWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    if (closed_) return;
    ungrabKeys();
    settle_.stop();
    reportPlace();
    closed_ = true;
    releaseEverything();
    cb_.goClosing();
    if (quitWithWindow_) QCoreApplication::quit();
}

void RemoteWindow::setQuitWithWindow(bool on) {
    quitWithWindow_ = on;
    // The button is made once, at the first switch-on. Its click goes through close(), so it takes
    // the same path as closing the window by other means.
    if (!on || quit_ != nullptr) return;
    quit_ = new QPushButton(quitTitle_, strip_);
    quit_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(quit_, &QPushButton::clicked, this, [this] { close(); });
    stripRow_->addWidget(quit_);
}

// Does the work of closeEvent() without reporting the place or quitting the application loop. A
// close that follows finds closed_ set and only accepts the event.
void RemoteWindow::shutdown() {
    if (closed_) return;
    closed_ = true;
    settle_.stop();
    ungrabKeys();
    releaseEverything();
    cb_.goClosing();
}

}  // namespace ui
