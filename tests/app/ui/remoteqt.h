// The offscreen QApplication the remote-window tests share; made on first
// use, and reused when another test of the program made one.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace remotetest {

inline QApplication& qt() {
    if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return *a;
    static int argc = 1;
    static char name[] = "remote_test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace remotetest
