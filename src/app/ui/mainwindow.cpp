/*
 * Runs the main window: a table of rows, a number field with two buttons, status and warning
 * lines, and a tray item, with the user's choices handed to MainCallbacks. Captions are looked up
 * in words_ by word(), so setWords shows only after retitle. Ctrl+Q and outside quits meet in
 * shouldTerminate, which either sets quitting_ or hides the window, while the tray's Quit sets the
 * flag directly. closeEvent and the event filter depend on that flag, so it has to be set before
 * QCoreApplication::quit(). Whether a tray counts as present is settled once, by buildTray.
 */
#include "app/ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

#include "app/ui/qtmainthread.h"
#include "app/ui/rowlist.h"
#include "app/ui/style.h"

namespace ui {
namespace {

// buildWindow reads the geometry under this key and saveGeometryNow writes it; under another key a
// position saved earlier would not be found.
constexpr const char* kGeometryKey = "ZelmoranMain";

QIcon trayImage() {
    QIcon icon = QIcon::fromTheme("video-display");
    if (!icon.isNull()) return icon;
    // No icon theme holds a display picture: the item shows the program's
    // initials instead.
    QPixmap pm(32, 32);
    // A new QPixmap holds undefined pixels, so it is cleared before the letters are drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f = p.font();
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(pm.rect(), Qt::AlignCenter, "ZM");
    return QIcon(pm);
}

QLabel* lineLabel(int px, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    l->setFont(f);
    return l;
}

// Null when the focus is on anything but a line edit, such as the table; the Edit menu's actions
// then do nothing.
QLineEdit* focusedField() {
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

}  // namespace

MainWindow::MainWindow(base::MainThread& main, app::MainCallbacks& cb, MainWindowOptions o)
    : cb_(cb), opts_(std::move(o)) {
    useAppStyle();  // before the menu bar reads its icon
    // The program lives on with its window hidden, so Qt must not quit by itself when some last
    // visible window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Quit events are delivered to the application object, so eventFilter has to be installed
    // there to see them.
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        saveGeometryNow();
        if (opts_.RemoteShutdown) opts_.RemoteShutdown();
    });
    buildWindow();  // its retitle builds the menus
    if (opts_.Tray) {
        buildTray();
    } else {
        // Asking whether a tray exists can take a session bus's start-up
        // (D-Bus autolaunch when none runs), and the item's icon a theme
        // lookup: both wait until the window is on the screen.
        PostWhile(main, this, [this] { buildTray(); });
    }
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
}

// A missing or empty translation falls back to the key itself, so a caption reads "menu.quit"
// rather than being blank.
QString MainWindow::word(const char* key) const {
    const auto it = words_.find(key);
    if (it == words_.end() || it->second.empty()) return QString::fromUtf8(key);
    return QString::fromStdString(it->second);
}

// Replaces the whole table: a key absent from the new words loses its earlier text. Empty keys are
// dropped.
void MainWindow::setWords(const std::map<std::string, std::string>& words) {
    words_.clear();
    for (const auto& [k, v] : words) {
        if (!k.empty()) words_[k] = v;
    }
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->clear();
    QMenu* app = bar->addMenu("Zelmoran");
    app->addAction(word("menu.wizard"), this, [this] { cb_.goMainWizard(); });
    app->addAction(word("menu.settings"), QKeySequence("Ctrl+,"), this,
                   [this] { cb_.goMainSettings(); });
    app->addSeparator();
    // X11 has no hiding of a whole application: Hide minimises the window.
    app->addAction(word("menu.hide"), QKeySequence("Ctrl+H"), this, [this] { showMinimized(); });
    app->addSeparator();
    // Hides with a tray, ends the program without one (shouldTerminate).
    QAction* quit =
        app->addAction(word("menu.quit"), QKeySequence("Ctrl+Q"), this, [this] { requestQuit(); });
    // Lets Ctrl+Q act while another window of this application is active; the default context
    // covers only this one.
    quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* edit = bar->addMenu(word("menu.edit"));
    edit->addAction(word("menu.undo"), QKeySequence::Undo, this, [] {
        if (auto* f = focusedField()) f->undo();
    });
    edit->addSeparator();
    edit->addAction(word("menu.cut"), QKeySequence::Cut, this, [] {
        if (auto* f = focusedField()) f->cut();
    });
    edit->addAction(word("app.copy"), QKeySequence::Copy, this, [] {
        if (auto* f = focusedField()) f->copy();
    });
    edit->addAction(word("menu.paste"), QKeySequence::Paste, this, [] {
        if (auto* f = focusedField()) f->paste();
    });
    edit->addAction(word("menu.selectall"), QKeySequence::SelectAll, this, [] {
        if (auto* f = focusedField()) f->selectAll();
    });
}

// The constructor, its posted call, closeEvent and shouldTerminate may each come first; that call
// settles tray_ and makes the item, and later ones return at once.
void MainWindow::buildTray() {
    if (trayIcon_ != nullptr) return;
    tray_ = opts_.Tray.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    // Built whether or not a tray shows it, so that its menu is always there.
    trayIcon_ = new QSystemTrayIcon(trayImage(), this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    trayIcon_->setToolTip("Zelmoran");
    buildTrayMenu();
    if (tray_) trayIcon_->show();
}

// Does nothing while there is no tray item, as when buildWindow's retitle runs before buildTray,
// which then builds the menu itself.
void MainWindow::buildTrayMenu() {
    if (trayIcon_ == nullptr) return;
    QMenu* old = trayMenu_;
    auto* m = new QMenu(this);
    m->addAction(word("menu.openapp"), this, [this] { showWindow(); });
    m->addAction(word("menu.wizard"), this, [this] { cb_.goMainWizard(); });
    m->addAction(word("menu.settings"), this, [this] { cb_.goMainSettings(); });
    m->addSeparator();
    // Unlike the menu bar's Quit, this one ends the program even when a tray is there.
    m->addAction(word("menu.quit"), this, [this] { quitForGood(); });
    trayIcon_->setContextMenu(m);
    trayMenu_ = m;
    // The old menu goes after the tray item has its new one, and by deleteLater, in case one of
    // its own actions is still running.
    if (old != nullptr) old->deleteLater();
}

void MainWindow::buildWindow() {
    setWindowTitle("Zelmoran");
    resize(720, 520);
    setMinimumSize(520, 360);

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(0);

    rows_ = new RowModel(this);
    rows_->setObjectName(QStringLiteral("rowModel"));
    table_ = new QTableView(central);
    table_->setObjectName(QStringLiteral("table"));
    // The headers are hidden before the model comes: a shown header measures
    // its sections' captions, in a bold face of the font.
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->setModel(rows_);
    // setItemDelegate takes no ownership; having the table as parent is what gets the delegate
    // deleted.
    table_->setItemDelegate(new RowDelegate(table_));
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A double click goes straight to the row, whatever the number field holds; activate would
    // prefer the number.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) cb_.goMainActivate(i.row(), false);
    });
    connect(table_, &QTableView::customContextMenuRequested, this,
            [this](const QPoint& pos) { openRowMenu(pos); });
    rowMenu_ = new QMenu(this);
    rowMenu_->setObjectName(QStringLiteral("rowMenu"));
    v->addWidget(table_, 1);

    v->addSpacing(12);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    number_ = new QLineEdit(central);
    number_->setObjectName(QStringLiteral("numberField"));
    btnControl_ = new QPushButton(central);
    btnControl_->setObjectName(QStringLiteral("controlButton"));
    btnFiles_ = new QPushButton(central);
    btnFiles_->setObjectName(QStringLiteral("filesButton"));
    controls->addWidget(number_, 1);
    controls->addWidget(btnControl_);
    controls->addWidget(btnFiles_);
    connect(number_, &QLineEdit::returnPressed, this, [this] { activate(false); });
    connect(btnControl_, &QPushButton::clicked, this, [this] { activate(false); });
    connect(btnFiles_, &QPushButton::clicked, this, [this] { activate(true); });
    v->addLayout(controls);

    v->addSpacing(10);
    status_ = lineLabel(11, central);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(status_);

    // Zero high while there is no warning, so that the hidden line leaves no gap; setWarning
    // raises it to 8 pixels.
    warnGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    v->addItem(warnGap_);
    warn_ = lineLabel(11, central);
    warn_->setObjectName(QStringLiteral("warningLine"));
    warn_->setWordWrap(true);
    QPalette red = warn_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    warn_->setPalette(red);
    warn_->hide();
    v->addWidget(warn_);

    v->addSpacing(12);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    mine_ = lineLabel(12, central);
    mine_->setObjectName(QStringLiteral("mineLine"));
    btnCopy_ = new QPushButton(central);
    btnCopy_->setObjectName(QStringLiteral("copyButton"));
    btnSettings_ = new QPushButton(central);
    btnSettings_->setObjectName(QStringLiteral("settingsButton"));
    bottom->addWidget(mine_, 1);
    bottom->addSpacing(12);
    bottom->addWidget(btnCopy_);
    bottom->addSpacing(8);
    bottom->addWidget(btnSettings_);
    connect(btnCopy_, &QPushButton::clicked, this, [this] { cb_.goMainCopy(); });
    connect(btnSettings_, &QPushButton::clicked, this, [this] { cb_.goMainSettings(); });
    v->addLayout(bottom);

    setCentralWidget(central);
    // Uses number_ and the four buttons, so it comes after they exist. words_ is not filled yet,
    // so the captions are bare keys until setWords and another retitle.
    retitle();

    // Centred first; a geometry saved by an earlier run replaces it.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r = geometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    if (!opts_.SettingsFile.empty()) {
        QSettings ini(QString::fromStdString(opts_.SettingsFile), QSettings::IniFormat);
        // With nothing saved yet the value comes back as an empty array, and the centred position
        // stays.
        const QByteArray saved = ini.value(kGeometryKey).toByteArray();
        if (!saved.isEmpty()) restoreGeometry(saved);
    }
}

void MainWindow::retitle() {
    buildMenu();
    buildTrayMenu();
    number_->setPlaceholderText(word("main.number.hint"));
    number_->update();
    btnControl_->setText(word("main.control"));
    btnFiles_->setText(word("main.files"));
    btnCopy_->setText(word("app.copy"));
    btnSettings_->setText(word("main.settings"));
}

// The selection follows the row's id, not its number: with B selected in A, B, the new list C, A,
// B selects row 2. If the id is gone, nothing is reselected.
void MainWindow::setRows(app::uiRows rows) {
    std::string keep;
    const QModelIndexList sel = table_->selectionModel()->selectedRows();
    if (!sel.isEmpty()) {
        const int r = sel.first().row();
        // The id has to be read before setRows replaces the rows it is looked up in.
        if (r >= 0 && r < rows_->rowCount()) keep = rows_->rows().id(static_cast<std::size_t>(r));
    }
    rows_->setRows(std::move(rows));
    if (keep.empty()) return;
    const auto& now = rows_->rows();
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now.id(i) == keep) {
            table_->selectRow(static_cast<int>(i));
            return;
        }
    }
}

void MainWindow::setStatus(const QString& text) {
    status_->setText(text);
}

void MainWindow::setMine(const QString& text) {
    mine_->setText(text);
}

// The check uses isHidden because isVisible is also false while the whole window is hidden, which
// would make an unchanged warning look new.
void MainWindow::setWarning(const QString& text) {
    // Every refresh sends the line; the same line again changes nothing and
    // need not lay the window out anew.
    if (text == warn_->text() && warn_->isHidden() == text.isEmpty()) return;
    warn_->setText(text);
    warn_->setVisible(!text.isEmpty());
    warnGap_->changeSize(0, text.isEmpty() ? 0 : 8, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer already in a layout takes its changed size only once the layout is invalidated.
    centralWidget()->layout()->invalidate();
}

// Appends to rowMenu_, which openRowMenu has emptied before; an item without a title becomes a
// separator.
void MainWindow::fillRowMenu(const std::vector<app::menuItem>& items) {
    for (const auto& it : items) {
        if (it.Title.empty()) {
            rowMenu_->addSeparator();
            continue;
        }
        // The action number is copied into the lambda because the item need not outlive this call,
        // whereas menuRow_ is read when the entry is chosen.
        const int action = static_cast<int>(it.Action);
        rowMenu_->addAction(QString::fromStdString(it.Title), this,
                            [this, action] { cb_.goMainMenuAction(menuRow_, action); });
    }
}

void MainWindow::openRowMenu(const QPoint& pos) {
    rowMenu_->clear();
    menuRow_ = table_->indexAt(pos).row();
    // Below the last row the menu stays empty and does not open.
    if (menuRow_ < 0) return;
    table_->selectRow(menuRow_);
    // The items must be in the menu by the time this returns, through fillRowMenu: a menu still
    // empty is not opened.
    cb_.goMainMenu(menuRow_);
    if (rowMenu_->isEmpty()) return;
    // A scroll area reports the position in its viewport's coordinates, so the viewport maps it
    // and not the table.
    rowMenu_->popup(table_->viewport()->mapToGlobal(pos));
}

// A typed number wins over the selected row, and blanks alone count as no number. With neither,
// the status line shows the main.pick text and nothing is started.
void MainWindow::activate(bool files) {
    const QString text = number_->text().trimmed();
    if (!text.isEmpty()) {
        cb_.goMainNumber(text.toStdString(), files);
        return;
    }
    const QModelIndexList sel = table_->selectionModel()->selectedRows();
    if (!sel.isEmpty()) {
        cb_.goMainActivate(sel.first().row(), files);
        return;
    }
    setStatus(word("main.pick"));
}

void MainWindow::showWindow() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    cb_.goMainOpened();
}

void MainWindow::quitForGood() {
    // Set first, because quit() sends a Quit event through eventFilter and asks the windows to
    // close, and either can refuse while the flag is unset.
    quitting_ = true;
    QCoreApplication::quit();
}

// Decides a quit and also carries out a refusal: false means that the geometry has been saved and
// the window hidden. After a true, quitting_ makes later calls return true at once, so the quit()
// in requestQuit passes eventFilter without a second decision.
bool MainWindow::shouldTerminate() {
    if (quitting_) return true;
    buildTray();  // a quit in the first moments follows the same rule
    // Asked before tray_ is looked at, since a system quit ends the program even with a tray.
    if (opts_.SystemQuit && opts_.SystemQuit()) {
        quitting_ = true;
        return true;
    }
    // Without a tray nothing on the screen would bring a hidden window back
    // while host mode serves on: the quit ends the program, as the tray's
    // Quit does.
    if (!tray_) {
        quitting_ = true;
        return true;
    }
    // Host mode serves on; the tray's Open brings the window back.
    saveGeometryNow();
    hide();
    return false;
}

void MainWindow::requestQuit() {
    if (shouldTerminate()) QCoreApplication::quit();
}

// shouldTerminate stands last in the condition because it can hide the window, so it must not run
// for other events. Returning true swallows the quit.
bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    // A quit requested from outside (the desktop, the platform) follows the
    // same rule as Ctrl+Q.
    if (watched == qApp && e->type() == QEvent::Quit && !shouldTerminate()) return true;
    return QMainWindow::eventFilter(watched, e);
}

// The close goes through only once quitting_ is set. Otherwise it is ignored and the window is
// hidden, or minimised when no tray could bring it back.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (quitting_) {
        saveGeometryNow();
        e->accept();
        return;
    }
    saveGeometryNow();
    e->ignore();
    // The close may come before the posted buildTray has run, and tray_ has to be settled before
    // it is read.
    buildTray();
    if (tray_) {
        hide();
    } else {
        showMinimized();
    }
}

// Called at each close, hide and end of the event loop, so the last position is kept whichever way
// the program ends normally; without a settings file nothing is kept.
void MainWindow::saveGeometryNow() {
    if (opts_.SettingsFile.empty()) return;
    QSettings ini(QString::fromStdString(opts_.SettingsFile), QSettings::IniFormat);
    ini.setValue(kGeometryKey, saveGeometry());
}

}  // namespace ui
