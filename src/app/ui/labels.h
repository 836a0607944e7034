// Labels of the settings window and the setup assistant: plain text only
// (names come from the network), a pixel size, and one of three tones.
#pragma once

#include <QString>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace ui {

enum class Tone { Normal, Secondary, Red };

// A plain-text label of px pixels; wraps at word boundaries within width
// pixels when width > 0 (the height then follows the text).
QLabel* formLabel(const QString& text, Tone tone, int px, int width, QWidget* parent);

void setTone(QLabel* l, Tone tone);

// A permission row's state: its word red when missing (granted and
// nothing-to-check look alike), its button shown only with a text.
void showPermRow(QLabel* word, QPushButton* button, bool missing, const QString& text,
                 const QString& buttonText);

// UTF-8 to QString; text that is not valid UTF-8 shows as empty.
QString utf8(const std::string& s);

}  // namespace ui
