// The computers list as Qt sees it: a one-column model over the row list
// the core pushed, and a delegate that draws each row's texts itself, as
// plain text, with the state in its reach colour. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <vector>

#include "app/mainbridge.h"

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
};

// The state's colour: green nearby, blue online, grey offline, light grey
// while checking.
QColor reachColour(int reach, const QPalette& palette);

}  // namespace ui
