// A one-line label that elides its plain text instead of growing.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace ui {

class ElidedLabel final : public QWidget {
  public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent);
    void setText(const QString& t);
    const QString& text() const { return text_; }
    void setColor(const QColor& c);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    const Qt::TextElideMode mode_;
    QString text_;
    QColor color_;
};

}  // namespace ui
