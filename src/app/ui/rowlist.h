// The computers list as Qt sees it: a one-column model over the row list
// the core pushed, and a delegate that draws each row's texts itself, as
// plain text, with the state in its reach colour. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <memory>
#include <vector>

#include "app/mainwindow/mainbridge.h"

namespace ui {

inline constexpr int kRowHeight = 52;

class RowModel final : public QAbstractTableModel {
  public:
    enum Role { IDRole = Qt::UserRole + 1, DetailRole, StateRole, ReachRole };

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(app::uiRows rows);
    const app::uiRows& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    app::uiRows rows_;
};

class RowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    // Laying a text out (shaping it) costs most of a row's paint, and
    // measuring it lays it out once more. The same rows come back at every
    // refresh, so each text is laid out once: a title or detail cut to its
    // room, by text and room; a state, by text. Valid for one font; dropped
    // when it grows large.
    enum class Part { title, detail, state };
    struct Key {
        QString text;
        int room;  // -1 for a state, which is never cut
        Part part;

        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) {
        return qHashMulti(seed, k.text, k.room, static_cast<int>(k.part));
    }
    struct Laid {
        QString text;  // as shown: cut to the room
        int advance = 0;
        // One line placed as QPainter::drawText places it; none when the
        // text is not a single line, which is then drawn the usual way.
        std::shared_ptr<QTextLayout> layout;
        QSizeF size;
    };
    Laid laid(QPainter* p, const QString& text, int room, Part part) const;
    void keepFor(const QFont& font) const;

    mutable QFont measuredFor_;
    mutable QHash<Key, Laid> laid_;
};

// The state's colour: green nearby, blue online, grey offline, light grey
// while checking.
QColor reachColour(int reach, const QPalette& palette);

}  // namespace ui
