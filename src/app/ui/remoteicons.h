// The monitor selector's icons, drawn rather than loaded: a monitor with its
// number, and two screens side by side for all monitors at once. 18×16
// logical pixels, black lines on transparency.
#pragma once

#include <QIcon>

namespace ui {

// A monitor with number drawn on it; 0 draws no number.
QIcon monitorIcon(int number, double dpr);
QIcon allScreensIcon(double dpr);

}  // namespace ui
