/*
 * Runs a screenshot program's body under one QApplication after checking its folder argument and
 * display, and turns the body's result into an exit code; the body saves its pictures through
 * Save, whose false it can pass on.
 */
#include "shots.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "app/text/uilang.h"

namespace shots {

int Main(int argc, char** argv, const char* name,
         const std::function<bool(const QString& folder)>& body) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", name);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "%s: needs an X display\n", name);
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before this line.
    QApplication qt(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    app::registerLangs();
    return body(dir) ? 0 : 1;
}

bool Save(const QPixmap& pm, const QString& path) {
    if (pm.isNull() || !pm.save(path)) {
        std::fprintf(stderr, "%s not written\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace shots
