// Making the application object without Qt's abort. Qt ends the process with
// an abort when its platform does not come up as the object is made: the X
// display does not open for it after all (the server changed since the
// start looked), or its platform plug-in does not load.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

namespace ui {

// Makes the application object on the calling thread, which becomes the
// application's. Should Qt's platform not come up, failed runs on the thread
// that learnt it, with Qt's first word on why, and the process ends at once
// with the status failed gives: no abort, and none of Qt's lines about it
// printed. The lines Qt writes while the object is made are held until then
// and passed on once it stands. argc must outlive the object.
std::unique_ptr<QApplication> startQt(int& argc, char** argv,
                                      std::function<int(const std::string& why)> failed);

}  // namespace ui
