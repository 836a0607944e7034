/*
 * Shows two file lists side by side and reports what the user does with them through
 * FilesCallbacks, without touching a file itself. Rows arrive through setSide, which refills a
 * table and then reports the resulting selection; keys, buttons, double clicks and drops go out as
 * callbacks with a side or row numbers where needed. Questions run as window-modal dialogs that
 * return at once and answer later under the number they were asked with, one at a time, tracked by
 * sheet_. The flag filling_ mutes selection reports while code rather than the user changes a
 * table.
 */
#include "app/ui/fileswindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/elidedlabel.h"

namespace ui {

namespace {

constexpr int kMargin = 16;
constexpr int kRowHeight = 22;
constexpr int kTitleHeight = 18;
// The size travels as extra data on the name's item, so a table with one column can show both:
// setSide stores it and FileRowDelegate reads it back.
constexpr int kSizeRole = Qt::UserRole + 1;
// X11's Lock modifier bit (Caps Lock) in a key event's native modifiers.
constexpr quint32 kLockMask = 1U << 1;
const char* const kGeometryKey = "ZelmoranFiles/geometry";

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The format is set before the text, so a file name that looks like markup is shown as typed.
QLabel* plainLabel(const std::string& text, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(qs(text));
    l->setWordWrap(true);
    return l;
}

// A file row: the kind's icon, the name elided at its end, and the size on the
// right in a smaller, paler type.
class FileRowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in three passes whose order matters: the background of the whole row, the name in a
    // narrowed rectangle, then the size in the space left free.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* w = opt.widget;
        QStyle* style = w != nullptr ? w->style() : QApplication::style();
        // The name's pass below fills only its narrowed rectangle, so without this panel a
        // selected row would have no highlight behind its size.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, w);
        const QString size = index.data(kSizeRole).toString();
        QFont small = opt.font;
        // Eleven twelfths turns 12 points into 11. The floor of 6 also covers a font set in
        // pixels, whose point size reads as -1.
        small.setPointSizeF(std::max(6.0, small.pointSizeF() * 11.0 / 12.0));
        const QFontMetrics sm(small);
        // A little slack: elision measures more finely than the advance.
        const int sizeW =
            size.isEmpty() ? 0 : std::min(sm.horizontalAdvance(size) + 4, opt.rect.width() / 2);
        QStyleOptionViewItem name(opt);
        // Reserves the size's width, 6 pixels of right margin and a gap of 8. A size text 50 wide
        // gives sizeW 54, so the name loses 68 pixels; without a size it keeps the full row.
        name.rect.setRight(opt.rect.right() - (sizeW > 0 ? sizeW + 6 + 8 : 0));
        // The focus frame belongs to the whole row, not to the name's part.
        name.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(p, name, index);
        if (sizeW == 0) return;
        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        // The painter is shared with the rows drawn after this one, so the font and pen are put
        // back afterwards.
        p->save();
        p->setFont(small);
        // The pale placeholder colour could vanish against the highlight, so a selected row uses
        // the highlight's own text colour.
        p->setPen(selected ? opt.palette.color(QPalette::HighlightedText)
                           : opt.palette.color(QPalette::PlaceholderText));
        // The same margin of 6 that was reserved when the name was narrowed; changing one means
        // changing the other.
        const QRect r = opt.rect.adjusted(0, 0, -6, 0);
        p->drawText(r, Qt::AlignRight | Qt::AlignVCenter,
                    sm.elidedText(size, Qt::ElideMiddle, sizeW));
        p->restore();
    }
};

QPushButton* smallButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    QFont f = b->font();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
    b->setFont(f);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The side, 0 for left and 1 for right, goes into the callbacks made from the table's keys and
// from the window's handlers.
FileTable::FileTable(app::FilesCallbacks& cb, int side, QWidget* parent)
    : QTableWidget(0, 1, parent), cb_(cb), side_(side) {
    setObjectName(side == 0 ? "left" : "right");
    horizontalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The header's own minimum depends on style and font and may exceed kRowHeight, so it is
    // lowered before the default is set.
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Names are never edited in place; renaming goes out as a callback and comes back as a
    // question in a dialog.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setIconSize({16, 16});
    // A permanent scroll bar keeps the row width, and so the elision, the same for short and long
    // lists.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A view does not take ownership of its delegate, so the table is made its parent to have it
    // freed.
    setItemDelegate(new FileRowDelegate(this));
    // Drops land on the window, never on a table.
    setAcceptDrops(false);
    // Drags over the rows reach the viewport rather than the table, so both must refuse them
    // before the window gets its turn.
    viewport()->setAcceptDrops(false);
}

void FileTable::keyPressEvent(QKeyEvent* e) {
    // Only these four modifiers count. The keypad flag is masked out, so Enter on the number pad
    // compares equal to no modifier.
    const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                         Qt::AltModifier | Qt::MetaModifier);
    // The keys are exact: Caps Lock or any extra modifier leaves them to the
    // table, so that a chord meant for something else never deletes.
    if (hasFocus() && (e->nativeModifiers() & kLockMask) == 0) {
        const int key = e->key();
        if ((mods == Qt::ControlModifier && key == Qt::Key_Backspace) ||
            (mods == Qt::NoModifier && key == Qt::Key_Delete)) {
            // A handled key returns here, so the table does not act on it a second time.
            cb_.goFilesDelete(side_);
            return;
        }
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_N) {
            cb_.goFilesNewFolder(side_);
            return;
        }
        // Return renames; opening a row is left to the double click.
        if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            cb_.goFilesRename(side_);
            return;
        }
    }
    // Arrows, paging and type-to-find keep the table's standard behaviour.
    QTableWidget::keyPressEvent(e);
}

// Builds the widgets without any wording, then has setWords fill it in, so that call must stay
// after the last button, the note and the action are made. The widgets belong to the window
// through their parents or layouts; the members only point at them.
FilesWindow::FilesWindow(app::FilesCallbacks& cb, const app::FilesOpenArgs& a,
                         std::string settingsFile)
    : QWidget(nullptr, Qt::Window), cb_(cb), settingsFile_(std::move(settingsFile)) {
    setObjectName("files");
    setAcceptDrops(true);
    setMinimumSize(640, 420);
    resize(900, 560);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    v->setSpacing(0);

    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(12);
    auto* titles = new QHBoxLayout;
    titles->setSpacing(12);
    leftTitle_ = new ElidedLabel(Qt::ElideMiddle, this);
    rightTitle_ = new ElidedLabel(Qt::ElideMiddle, this);
    for (auto* t : {leftTitle_, rightTitle_}) {
        t->setFont(bold);
        t->setFixedHeight(kTitleHeight);
        // Titles, tables and small buttons use the same stretch and the same spacing of 12, which
        // keeps each title and button group lined up with its table.
        titles->addWidget(t, 1);
    }
    v->addLayout(titles);
    v->addSpacing(6);

    auto* tables = new QHBoxLayout;
    tables->setSpacing(12);
    left_ = new FileTable(cb_, 0, this);
    right_ = new FileTable(cb_, 1, this);
    for (FileTable* t : {left_, right_}) {
        tables->addWidget(t, 1);
        connect(t, &QTableWidget::itemSelectionChanged, this, [this, t] {
            // While setSide or reopen changes the rows, the signals in between describe
            // half-filled tables and are not passed on.
            if (!filling_) reportSelection(t);
        });
        connect(t, &QTableWidget::cellDoubleClicked, this, [this, t](int row, int) {
            if (row >= 0) cb_.goFilesActivate(t->side(), row);
        });
    }
    v->addLayout(tables, 1);
    v->addSpacing(6);

    auto* sideButtons = new QHBoxLayout;
    sideButtons->setSpacing(12);
    for (int side : {0, 1}) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        const QString suffix = side == 0 ? "0" : "1";
        QPushButton* mk = smallButton(this);
        QPushButton* rn = smallButton(this);
        QPushButton* del = smallButton(this);
        mkdir_[side] = mk;
        rename_[side] = rn;
        delete_[side] = del;
        mk->setObjectName("mkdir" + suffix);
        rn->setObjectName("rename" + suffix);
        del->setObjectName("delete" + suffix);
        connect(mk, &QPushButton::clicked, this, [this, side] { cb_.goFilesNewFolder(side); });
        connect(rn, &QPushButton::clicked, this, [this, side] { cb_.goFilesRename(side); });
        connect(del, &QPushButton::clicked, this, [this, side] { cb_.goFilesDelete(side); });
        row->addWidget(mk);
        row->addWidget(rn);
        row->addWidget(del);
        row->addStretch(1);
        sideButtons->addLayout(row, 1);
    }
    v->addLayout(sideButtons);
    v->addSpacing(12);

    // Send ends 6 left of the middle, Download starts 6 right of it.
    auto* bottom = new QGridLayout;
    bottom->setHorizontalSpacing(12);
    bottom->setColumnStretch(0, 1);
    bottom->setColumnStretch(1, 1);
    auto* refresh = refresh_ = new QPushButton(this);
    auto* send = send_ = new QPushButton(this);
    auto* recv = recv_ = new QPushButton(this);
    refresh->setObjectName("refresh");
    send->setObjectName("send");
    recv->setObjectName("recv");
    for (auto* b : {refresh, send, recv})
        b->setAutoDefault(false);
    connect(refresh, &QPushButton::clicked, this, [this] { cb_.goFilesRefresh(); });
    connect(send, &QPushButton::clicked, this, [this] { cb_.goFilesSend(); });
    connect(recv, &QPushButton::clicked, this, [this] { cb_.goFilesRecv(); });
    auto* leftHalf = new QHBoxLayout;
    leftHalf->addWidget(refresh);
    leftHalf->addStretch(1);
    leftHalf->addWidget(send);
    auto* rightHalf = new QHBoxLayout;
    rightHalf->addWidget(recv);
    rightHalf->addStretch(1);
    bottom->addLayout(leftHalf, 0, 0);
    bottom->addLayout(rightHalf, 0, 1);
    v->addLayout(bottom);
    v->addSpacing(12);

    note_ = new ElidedLabel(Qt::ElideRight, this);
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 11.0 / 12.0));
    note_->setFont(small);
    note_->setColor(palette().color(QPalette::PlaceholderText));
    v->addWidget(note_);

    quit_ = new QAction(this);
    quit_->setObjectName(QStringLiteral("quitAction"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::WindowShortcut);
    // The shortcut stays dead until setQuitWithWindow enables it, so it does nothing in a window
    // that does not own the event loop.
    quit_->setEnabled(false);
    // Goes through close() rather than quitting directly, so closeEvent still saves the geometry
    // and reports the closing.
    connect(quit_, &QAction::triggered, this, [this] { close(); });
    addAction(quit_);
    setWords(a);

    // Centred first; a geometry saved by an earlier run replaces it.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r = geometry();
        // In a free area of 1920 by 1080 that starts at 0,0, a window of 900 by 560 lands at
        // 510,260.
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    if (!settingsFile_.empty()) {
        QSettings ini(QString::fromStdString(settingsFile_), QSettings::IniFormat);
        const QByteArray saved = ini.value(kGeometryKey).toByteArray();
        // restoreGeometry leaves the window as it is when it can't read the saved bytes, so the
        // centred position stands.
        if (!saved.isEmpty()) restoreGeometry(saved);
    }
}

FilesWindow::~FilesWindow() = default;

// Shared by the constructor and reopen. It also puts the note back to its opening text, replacing
// whatever setNote last showed.
void FilesWindow::setWords(const app::FilesOpenArgs& a) {
    setWindowTitle(qs(a.Title));
    note_->setText(qs(a.Note));
    for (int side : {0, 1}) {
        mkdir_[side]->setText(qs(a.Mkdir));
        rename_[side]->setText(qs(a.Rename));
        delete_[side]->setText(qs(a.Delete));
    }
    refresh_->setText(qs(a.Refresh));
    send_->setText(qs(a.Send));
    recv_->setText(qs(a.Recv));
    quit_->setText(qs(a.Quit));
}

void FilesWindow::reopen(const app::FilesOpenArgs& a) {
    // The language may have changed since the window was built.
    setWords(a);
    // Emptying a table can change its selection; the flag keeps that from being reported. The next
    // setSide for each side brings the new rows and reports their selection.
    filling_ = true;
    left_->setRowCount(0);
    right_->setRowCount(0);
    filling_ = false;
}

// Replaces one side completely: title, rows, selection, then a single report. The length of names
// sets the row count; the other lists may be shorter, and a row they don't cover counts as a file
// without a size.
void FilesWindow::setSide(int side, const QString& title, const std::vector<std::string>& names,
                          const std::vector<int>& kinds, const std::vector<std::string>& sizes,
                          const std::vector<int>& sel, bool scroll) {
    FileTable* t = side == 0 ? left_ : right_;
    (side == 0 ? leftTitle_ : rightTitle_)->setText(title);
    const int n = static_cast<int>(names.size());
    const QIcon up = style()->standardIcon(QStyle::SP_FileDialogToParent);
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon file = style()->standardIcon(QStyle::SP_FileIcon);
    // Thousands of rows are replaced with painting and signals held back.
    filling_ = true;
    t->setUpdatesEnabled(false);
    t->clearSelection();
    // Going through zero deletes the old items, so nothing of the previous listing stays in a
    // reused row.
    t->setRowCount(0);
    t->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const int kind = at < kinds.size() ? kinds[at] : app::kRowFile;
        auto* item = new QTableWidgetItem(kind == app::kRowUp       ? up
                                          : kind == app::kRowFolder ? folder
                                                                    : file,
                                          qs(names[at]));
        item->setData(kSizeRole, at < sizes.size() ? qs(sizes[at]) : QString());
        // Leaving out the editable and drag flags means a row can only be selected and activated.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // The table takes ownership of the item and deletes it when the row goes.
        t->setItem(i, 0, item);
    }
    int first = -1;
    // Collected first and applied in one call, so a large selection costs one change instead of
    // one for each row.
    QItemSelection picked;
    for (int r : sel) {
        // With five rows, {3, 9, 1} selects 3 and 1, skips 9, and leaves first at 1, the topmost
        // row whatever the order given.
        if (r < 0 || r >= n) continue;
        const QModelIndex ix = t->model()->index(r, 0);
        picked.select(ix, ix);
        if (first < 0 || r < first) first = r;
    }
    if (!picked.isEmpty()) {
        t->selectionModel()->select(picked,
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves only the current row, where the arrow keys start; a plain setCurrentIndex
        // would replace the selection just made.
        t->selectionModel()->setCurrentIndex(t->model()->index(first, 0),
                                             QItemSelectionModel::NoUpdate);
        if (scroll) t->scrollToItem(t->item(first, 0));
    }
    t->setUpdatesEnabled(true);
    filling_ = false;
    // The core's record of the selection always matches the table.
    reportSelection(t);
}

void FilesWindow::setNote(const QString& text) {
    note_->setText(text);
}

void FilesWindow::reportSelection(FileTable* t) {
    std::vector<int> rows;
    for (const QModelIndex& ix : t->selectionModel()->selectedRows())
        rows.push_back(ix.row());
    // The selection model lists rows in no promised order, so they are sorted before they go out.
    // An empty selection is reported too, as an empty list.
    std::sort(rows.begin(), rows.end());
    cb_.goFilesSelect(t->side(), rows);
}

// Opens the name dialog and returns without waiting. The answer comes later through goFilesAnswer
// under the number n, exactly once for a dialog that finishes.
void FilesWindow::ask(int n, const std::string& label, const std::string& hint,
                      const std::string& ok, const std::string& cancel, const std::string& initial,
                      int stem) {
    // A second question is refused at once under its own number, and the dialog already open
    // carries on undisturbed.
    if (sheet_ != nullptr) {
        cb_.goFilesAnswer(n, false, {});
        return;
    }
    auto* d = new QDialog(this);
    d->setObjectName("ask");
    d->setWindowTitle(windowTitle());
    d->setWindowModality(Qt::WindowModal);
    auto* lay = new QVBoxLayout(d);
    lay->addWidget(plainLabel(label, d));
    if (!hint.empty()) {
        QLabel* h = plainLabel(hint, d);
        QFont f = h->font();
        f.setPointSizeF(std::max(6.0, f.pointSizeF() * 11.0 / 12.0));
        h->setFont(f);
        lay->addWidget(h);
    }
    auto* field = new QLineEdit(qs(initial), d);
    field->setObjectName("field");
    field->setMinimumWidth(300);
    lay->addWidget(field);
    auto* why = new ElidedLabel(Qt::ElideRight, d);
    why->setObjectName("why");
    why->setColor(QColor(Qt::red));
    lay->addWidget(why);
    auto* buttons = new QDialogButtonBox(d);
    QPushButton* okButton = buttons->addButton(qs(ok), QDialogButtonBox::AcceptRole);
    okButton->setObjectName("ok");
    buttons->addButton(qs(cancel), QDialogButtonBox::RejectRole);
    okButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    lay->addWidget(buttons);

    // Asks the core about the name at every edit and shows its objection in red. An empty reason
    // counts as no objection, because the button follows the text shown.
    auto check = [this, n, field, why, okButton] {
        const auto reason = cb_.goFilesCheck(n, field->text().toStdString());
        why->setText(reason ? qs(*reason) : QString());
        okButton->setEnabled(why->text().isEmpty());
    };
    // With the dialog as context, the connection goes away together with the widgets that check
    // points to.
    connect(field, &QLineEdit::textChanged, d, check);
    // The initial text was set before the connection existed and triggered nothing, so it is
    // checked once by hand.
    check();
    connect(d, &QDialog::finished, this, [this, d, n, field, why, okButton](int result) {
        // Confirmed only through OK while no reason stands against the name.
        const bool yes =
            result == QDialog::Accepted && okButton->isEnabled() && why->text().isEmpty();
        const QByteArray text = field->text().toUtf8();
        // Cleared before the callback, so a new question asked from within it is not refused as a
        // second one.
        sheet_ = nullptr;
        // This runs inside the dialog's own signal, so deletion waits for the event loop.
        d->deleteLater();
        // The typed text goes along even when the answer is no; yes alone tells whether it counts.
        cb_.goFilesAnswer(n, yes,
                          std::string(text.constData(), static_cast<std::size_t>(text.size())));
    });
    sheet_ = d;
    d->open();
    field->setFocus();
    const int len = static_cast<int>(field->text().size());
    // For "report.txt" a stem of 6 selects "report" and leaves the extension alone. A stem of 0
    // selects nothing, and a negative one or one past the end selects everything. The length
    // counts UTF-16 units, not bytes.
    if (stem < 0 || stem > len) {
        field->selectAll();
    } else {
        field->setSelection(0, stem);
    }
}

// Works like ask, sharing sheet_ and the numbered answer, but has no field, so the text it sends
// back is empty.
void FilesWindow::confirm(int n, const std::string& label, const std::string& hint,
                          const std::string& ok, const std::string& cancel) {
    if (sheet_ != nullptr) {
        cb_.goFilesAnswer(n, false, {});
        return;
    }
    auto* box = new QMessageBox(this);
    box->setObjectName("confirm");
    box->setWindowTitle(windowTitle());
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(label));
    box->setInformativeText(qs(hint));
    // Comes after setInformativeText, which creates the second label on demand.
    for (QLabel* l : box->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(qs(ok), QMessageBox::DestructiveRole);
    yes->setObjectName("ok");
    // An auto-default button becomes the default once it has focus, so tabbing to it would
    // otherwise let Return confirm.
    yes->setAutoDefault(false);
    QPushButton* no = box->addButton(qs(cancel), QMessageBox::RejectRole);
    // Return answers Cancel: deleting takes a deliberate click.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QDialog::finished, this, [this, box, yes, n](int) {
        // The result code has no standard meaning with custom buttons, so the clicked button
        // decides. Escape counts as a click on the cancel button.
        const bool confirmed = box->clickedButton() == yes;
        sheet_ = nullptr;
        box->deleteLater();
        cb_.goFilesAnswer(n, confirmed, {});
    });
    sheet_ = box;
    box->open();
}

// Ties the application's life to the window: while on, closing it ends the event loop and the quit
// shortcut works.
void FilesWindow::setQuitWithWindow(bool on) {
    quitWithWindow_ = on;
    quit_->setEnabled(on);
}

void FilesWindow::saveGeometryNow() {
    if (settingsFile_.empty()) return;
    QSettings ini(QString::fromStdString(settingsFile_), QSettings::IniFormat);
    // QSettings writes pending changes when it is destroyed, so the value reaches the file as this
    // function returns.
    ini.setValue(kGeometryKey, saveGeometry());
}

// Saves first, then reports, and asks the application to quit last, so the core hears of the
// closing while the loop still runs. Closing only hides the window; the object remains and can be
// reopened.
void FilesWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    saveGeometryNow();
    cb_.goFilesClosed();
    if (quitWithWindow_) QCoreApplication::quit();
}

void FilesWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) {
        // Forces a copy whatever the source proposes, so a source that offers a move is not led to
        // remove its originals.
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

// Applies the same test as the entry, which keeps the copy cursor while the drag crosses the
// window.
void FilesWindow::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void FilesWindow::dropEvent(QDropEvent* e) {
    std::vector<std::string> paths;
    for (const QUrl& u : e->mimeData()->urls()) {
        // Entering only required URLs of some kind; here web addresses are left out, and a mixed
        // drop delivers just its local files.
        if (!u.isLocalFile()) continue;
        const QByteArray p = u.toLocalFile().toUtf8();
        if (!p.isEmpty()) paths.emplace_back(p.constData(), static_cast<std::size_t>(p.size()));
    }
    // A drop without a single local path is declined, and the core hears nothing of it.
    if (paths.empty()) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // The paths go out as UTF-8 in the order they were dropped. No side is passed, since the whole
    // window is one drop target.
    cb_.goFilesDrop(paths);
}

}  // namespace ui
