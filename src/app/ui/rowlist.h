// The computers list as Qt sees it: a one-column model over the row list
// the core pushed, and a delegate that draws each row's texts itself, as
// plain text, with the state in its reach colour. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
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

  private:
    // Measuring a text shapes it, as drawing it does again. The same rows
    // come back at every refresh, so what the texts measure is kept: by
    // text and room for a title or detail cut to its room, by text for a
    // state's width. Valid for one font; dropped when it grows large.
    struct Fit {
        QString text;
        int room;
        bool title;  // else a detail

        bool operator==(const Fit&) const = default;
    };
    friend size_t qHash(const Fit& f, size_t seed) {
        return qHashMulti(seed, f.text, f.room, f.title);
    }
    QString fitted(const QFontMetrics& fm, const QString& text, int room, bool title) const;
    int widthOf(const QFontMetrics& fm, const QString& state) const;
    void keepFor(const QFont& font) const;

    mutable QFont measuredFor_;
    mutable QHash<Fit, QString> fitted_;
    mutable QHash<QString, int> widths_;
};

// The state's colour: green nearby, blue online, grey offline, light grey
// while checking.
QColor reachColour(int reach, const QPalette& palette);

}  // namespace ui
