/*
 * Serves the pushed rows to a Qt view and paints them. setRows() swaps the whole list, data()
 * hands out its fields by role, and the delegate asks for those roles as it paints. For each row
 * it lets the style draw the panel, then draws state, title and detail from a cache of laid-out
 * texts. The cache keys do not hold the font, so paint() has to call keepFor() before the first
 * lookup and set the part's font on the painter before each one.
 */
#include "app/ui/rowlist.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace ui {
namespace {

QString q(std::string_view s) {
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont sized(const QFont& base, int px, bool bold) {
    QFont f = base;
    // Set in pixels, so the texts keep their size in the fixed row height whatever point size the
    // list's font has.
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

}  // namespace

// The rows must change between the two reset calls. A reset makes earlier indexes invalid, and a
// view's selection is lost with them.
void RowModel::setRows(app::uiRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent gets 0; otherwise a view could take the list for a
    // tree.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    // An index kept from a longer list may lie past the end; it gets an empty value instead of a
    // read outside rows_.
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
        // Takes 0 and unknown values too. Alpha 140 of 255 is the offline colour at about 55
        // percent.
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
    // Runs once per row, before its lookups, and a row adds at most three entries. At 4095 entries
    // a row still passes and may leave 4098; the next paint then clears them.
    if (font == measuredFor_ && laid_.size() < kMost) return;
    laid_.clear();
    measuredFor_ = font;
}

// Measures with the painter's current font, which must already be the one for part. The result is
// a copy: paint() still holds the state's entry while later inserts may move the table's contents.
RowDelegate::Laid RowDelegate::laid(QPainter* p, const QString& text, int room, Part part) const {
    Key key{text, room, part};
    if (const auto it = laid_.constFind(key); it != laid_.cend()) return *it;
    const QFontMetrics fm(p->font());
    Laid l;
    l.text = part == Part::state ? text : fm.elidedText(text, Qt::ElideRight, room);
    // Only a state needs its width, to find where it starts; titles and details are given theirs
    // as room.
    l.advance = part == Part::state ? fm.horizontalAdvance(text) : 0;
    // drawText breaks lines at line breaks and turns tabs and the other
    // control characters into something else: such a text keeps being
    // drawn by it.
    const bool oneLine = std::none_of(l.text.cbegin(), l.text.cend(), [](QChar c) {
        const QChar::Category k = c.category();
        return k == QChar::Other_Control || k == QChar::Separator_Line ||
               k == QChar::Separator_Paragraph;
    });
    if (oneLine) {
        auto layout = std::make_shared<QTextLayout>(l.text, p->font());
        // Keeps the shaped glyphs after endLayout(), so that later draws do not shape the text
        // again.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) {
            // drawText's own width for a line that is not wrapped.
            line.setLineWidth(0x01000000);
            line.setPosition(QPointF(0, 0));
            l.size = QSizeF(line.naturalTextWidth(), line.height());
        }
        layout->endLayout();
        if (line.isValid() && layout->lineCount() == 1) l.layout = std::move(layout);
    }
    laid_.insert(std::move(key), l);
    return l;
}

namespace {

// As p->drawText(r, flags, t.text) with flags AlignLeft and AlignTop or
// AlignVCenter, from the text laid out before.
void drawLaid(QPainter* p, const QRect& r, bool vcentre, const QString& text,
              const std::shared_ptr<QTextLayout>& layout, QSizeF size) {
    const int flags = Qt::AlignLeft | (vcentre ? Qt::AlignVCenter : Qt::AlignTop);
    // A text wider or higher than r must go through drawText, as the layout would draw beyond r.
    if (!layout || size.width() > r.width() || size.height() > r.height()) {
        p->drawText(r, flags, text);  // clipped to r, or several lines
        return;
    }
    const qreal yoff = vcentre ? (r.height() - size.height()) / 2 : 0;
    // The colour comes from the painter's pen at this moment, so one cached layout serves both
    // selected and unselected rows.
    layout->lineAt(0).draw(p, QPointF(r.x(), r.y() + yoff));
}

}  // namespace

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

    // The view uses the same painter for other rows, so font and pen are put back at the end.
    p->save();
    p->setFont(smallFont);
    // The state comes first because its width decides the room for the other two texts.
    const Laid state = laid(p, index.data(RowModel::StateRole).toString(), -1, Part::state);
    const int stateW = state.advance;
    // For a row from 0 with width 300, right() is 299; a state 40 wide starts at 299 - 12 - 40 =
    // 247, and the texts get 247 - 12 - 12 = 223. In a row too narrow the room becomes 0, not
    // negative.
    const int stateX = r.right() - 12 - stateW;
    const int textW = std::max(0, stateX - 12 - (r.left() + 12));
    p->setPen(selected ? pal.color(QPalette::HighlightedText)
                       : reachColour(index.data(RowModel::ReachRole).toInt(), pal));
    // One pixel is added because the advance is a rounded integer: a natural width of 40.4 has an
    // advance of 40 and would otherwise count as too wide.
    drawLaid(p, QRect(stateX, r.top(), stateW + 1, r.height()), true, state.text, state.layout,
             state.size);

    const int nameTop = r.top() + 9;
    p->setFont(nameFont);
    p->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const Laid name = laid(p, index.data(Qt::DisplayRole).toString(), textW, Part::title);
    drawLaid(p, QRect(r.left() + 12, nameTop, textW, nameFm.height()), false, name.text,
             name.layout, name.size);

    p->setFont(smallFont);
    p->setPen(selected ? pal.color(QPalette::HighlightedText)
                       : pal.color(QPalette::Disabled, QPalette::Text));
    const Laid detail = laid(p, index.data(RowModel::DetailRole).toString(), textW, Part::detail);
    // The detail hangs on the name's height: with a name line of 17 it starts 9 + 17 + 3 = 29
    // below the row's top.
    drawLaid(p, QRect(r.left() + 12, nameTop + nameFm.height() + 3, textW, smallFm.height()), false,
             detail.text, detail.layout, detail.size);
    p->restore();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height does not depend on the row's texts, so nothing is measured here.
    return {option.rect.width(), kRowHeight};
}

}  // namespace ui
