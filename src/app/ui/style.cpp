#include "app/ui/style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>
#include <optional>

namespace ui {
namespace {

// An icon of the base style, asked of it at its first use.
class DeferredIcon final : public QIconEngine {
  public:
    // The widget is only watched (QPointer takes no const object); it is
    // handed back as given.
    DeferredIcon(QStyle* base, QStyle::StandardPixmap which, const QWidget* widget)
        : base_(base), which_(which), widget_(const_cast<QWidget*>(widget)) {}

    void paint(QPainter* p, const QRect& r, QIcon::Mode mode, QIcon::State state) override {
        real().paint(p, r, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return real().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return real().pixmap(size, 1.0, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return real().availableSizes(mode, state);
    }
    QString iconName() override { return real().name(); }
    bool isNull() override { return real().isNull(); }
    QString key() const override { return QStringLiteral("zelmoran.deferred"); }
    QIconEngine* clone() const override { return new DeferredIcon(*this); }

  private:
    DeferredIcon(const DeferredIcon&) = default;

    QIcon& real() {
        if (!icon_) {
            icon_.emplace();
            if (base_) *icon_ = base_->standardIcon(which_, nullptr, widget_.data());
        }
        return *icon_;
    }

    QPointer<QStyle> base_;
    QStyle::StandardPixmap which_;
    QPointer<QWidget> widget_;
    std::optional<QIcon> icon_;
};

class AppStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        // Shown only when the menus or tools do not fit. Callers pass no
        // option for these icons.
        if (which == SP_ToolBarHorizontalExtensionButton ||
            which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new DeferredIcon(baseStyle(), which, widget));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

}  // namespace

void useAppStyle() {
    if (dynamic_cast<AppStyle*>(QApplication::style()) != nullptr) return;
    // The proxy takes the platform's style as its base, as it is.
    QApplication::setStyle(new AppStyle(QApplication::style()));
}

}  // namespace ui
