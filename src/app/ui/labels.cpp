/*
 * Builds and recolours plain-text labels through their palettes, and turns UTF-8 strings into
 * QStrings. formLabel ends with setTone, which showPermRow calls again for each state it shows.
 */
#include "app/ui/labels.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringDecoder>
#include <string>

namespace ui {

QLabel* formLabel(const QString& text, Tone tone, int px, int width, QWidget* parent) {
    auto* l = new QLabel(parent);
    // Left to itself QLabel guesses the format, and a name holding markup could be rendered as
    // rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    QFont f = l->font();
    f.setPixelSize(px);
    l->setFont(f);
    if (width > 0) {
        l->setWordWrap(true);
        l->setFixedWidth(width);
    }
    setTone(l, tone);
    return l;
}

void setTone(QLabel* l, Tone tone) {
    QPalette p = l->palette();
    // The base colours come from the parent, because the label's own WindowText may still be red
    // from an earlier call.
    const QPalette base = l->parentWidget() ? l->parentWidget()->palette() : QPalette();
    switch (tone) {
        case Tone::Normal:
            p.setColor(QPalette::WindowText, base.color(QPalette::WindowText));
            break;
        case Tone::Secondary:
            p.setColor(QPalette::WindowText, base.color(QPalette::PlaceholderText));
            break;
        case Tone::Red:
            p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
            break;
    }
    l->setPalette(p);
}

QString utf8(const std::string& s) {
    // Stateless makes a sequence cut off at the end count as an error, so such text also comes
    // back empty.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = dec.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    return dec.hasError() ? QString() : out;
}

void showPermRow(QLabel* word, QPushButton* button, bool missing, const QString& text,
                 const QString& buttonText) {
    word->setText(text);
    setTone(word, missing ? Tone::Red : Tone::Secondary);
    if (!buttonText.isEmpty()) button->setText(buttonText);
    button->setVisible(!buttonText.isEmpty());
}

}  // namespace ui
