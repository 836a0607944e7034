// The one QApplication of a ui test process, on the offscreen platform;
// every test file of the process shares it.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace uitest {

inline QApplication& qt() {
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace uitest
