#include "app/ui/rowlist.h"

#include <QApplication>
#include <QPainter>
#include <utility>

namespace ui {
namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont sized(const QFont& base, int px, bool bold) {
    QFont f = base;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

}  // namespace

void RowModel::setRows(app::uiRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto i = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return q(rows_.title(i));
        case IDRole:
            return q(rows_.id(i));
        case DetailRole:
            return q(rows_.detail(i));
        case StateRole:
            return q(rows_.state(i));
        case ReachRole:
            return rows_.reach(i);
        default:
            return {};
    }
}

QColor reachColour(int reach, const QPalette& palette) {
    switch (reach) {
        case 1:
            return QColor(0x1e, 0x8e, 0x3e);  // nearby
        case 2:
            return QColor(0x1a, 0x5f, 0xd6);  // online
        case 3:
            return palette.color(QPalette::Disabled, QPalette::Text);  // offline
        default: {
            QColor c = palette.color(QPalette::Disabled, QPalette::Text);
            c.setAlpha(140);  // checking: quieter than offline
            return c;
        }
    }
}

void RowDelegate::keepFor(const QFont& font) const {
    // Bounded by what a list shows at a few widths; beyond, the texts are
    // of lists gone by.
    constexpr qsizetype kMost = 4096;
    if (font == measuredFor_ && fitted_.size() + widths_.size() < kMost) return;
    fitted_.clear();
    widths_.clear();
    measuredFor_ = font;
}

QString RowDelegate::fitted(const QFontMetrics& fm, const QString& text, int room,
                            bool title) const {
    Fit key{text, room, title};
    if (const auto it = fitted_.constFind(key); it != fitted_.cend()) return *it;
    QString cut = fm.elidedText(text, Qt::ElideRight, room);
    fitted_.insert(std::move(key), cut);
    return cut;
}

int RowDelegate::widthOf(const QFontMetrics& fm, const QString& state) const {
    if (const auto it = widths_.constFind(state); it != widths_.cend()) return *it;
    const int w = fm.horizontalAdvance(state);
    widths_.insert(state, w);
    return w;
}

void RowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The panel only (selection, hover); the texts are drawn below as plain
    // text, since they come from other computers.
    opt.text.clear();
    const QWidget* w = option.widget;
    QStyle* style = w != nullptr ? w->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, w);

    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& pal = option.palette;
    const QRect r = option.rect;
    const QFont nameFont = sized(option.font, 14, true);
    const QFont smallFont = sized(option.font, 11, false);
    const QFontMetrics nameFm(nameFont), smallFm(smallFont);
    keepFor(option.font);

    const QString state = index.data(RowModel::StateRole).toString();
    const int stateW = widthOf(smallFm, state);
    const int stateX = r.right() - 12 - stateW;
    const int textW = std::max(0, stateX - 12 - (r.left() + 12));

    p->save();
    p->setFont(smallFont);
    p->setPen(selected ? pal.color(QPalette::HighlightedText)
                       : reachColour(index.data(RowModel::ReachRole).toInt(), pal));
    p->drawText(QRect(stateX, r.top(), stateW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                state);

    const int nameTop = r.top() + 9;
    p->setFont(nameFont);
    p->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(QRect(r.left() + 12, nameTop, textW, nameFm.height()), Qt::AlignLeft | Qt::AlignTop,
                fitted(nameFm, index.data(Qt::DisplayRole).toString(), textW, true));

    p->setFont(smallFont);
    p->setPen(selected ? pal.color(QPalette::HighlightedText)
                       : pal.color(QPalette::Disabled, QPalette::Text));
    p->drawText(QRect(r.left() + 12, nameTop + nameFm.height() + 3, textW, smallFm.height()),
                Qt::AlignLeft | Qt::AlignTop,
                fitted(smallFm, index.data(RowModel::DetailRole).toString(), textW, false));
    p->restore();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

}  // namespace ui
