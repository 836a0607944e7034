// The frame of the screenshot programs: `<name> <folder>` on the X display
// of DISPLAY writes pictures of a window in each language into folder.
#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

namespace shots {

// Checks the arguments and the display, then runs body(folder) under a
// QApplication on xcb with the program's languages registered. The exit
// code: 0 when body gave true, 1 when it or the set-up failed, 2 on usage.
int Main(int argc, char** argv, const char* name,
         const std::function<bool(const QString& folder)>& body);

// Saves pm as path and prints the path; false, with a line on standard
// error, when nothing was written.
bool Save(const QPixmap& pm, const QString& path);

}  // namespace shots
