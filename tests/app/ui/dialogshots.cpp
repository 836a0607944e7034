// Takes pictures of the modal dialogs on the X display, in English and in
// Russian, with the texts the program gives them: password-<lang>.png,
// connectfailed-<lang>.png, rename-<lang>.png and forget-<lang>.png.
// Usage: dialogshots <folder>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/dialogs.h"
#include "app/ui/dialogs.h"
#include "app/uilang.h"
#include "lang/lang.h"

namespace {

bool saved = true;

// Pictures the next modal dialog as path once it is up, then closes it.
void shootNext(const QString& path) {
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, path] {
        QWidget* d = QApplication::activeModalWidget();
        if (d == nullptr || !d->isVisible()) return;
        t->stop();
        t->deleteLater();
        QTest::qWait(300);  // the window manager-less server draws it at once; fonts settle
        const QPixmap pm = d->grab();
        if (pm.isNull() || !pm.save(path)) {
            std::fprintf(stderr, "dialogshots: %s not written\n", qPrintable(path));
            saved = false;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
        QTest::keyClick(d, Qt::Key_Escape);
    });
    t->start();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: dialogshots <folder>\n", stderr);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fputs("dialogshots: needs an X display\n", stderr);
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication qt(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    app::registerLangs();

    ui::NativeDialogsQt native;
    const app::Dialogs dialogs(native);
    for (const char* code : {"en", "ru"}) {
        lang::Set(code);
        const QString suffix = QString("-") + code + ".png";
        const std::string name = "office-pc";

        shootNext(dir + "/password" + suffix);
        dialogs.askPassword(lang::T("app.title.peer", name), lang::T("ask.password.note", name),
                            "secret");

        shootNext(dir + "/connectfailed" + suffix);
        dialogs.sayError(lang::T("ask.connect.failed"), lang::T("refuse.peer-offline"));

        shootNext(dir + "/rename" + suffix);
        dialogs.askName(lang::T("ask.rename.title"),
                        lang::T("ask.rename.own", name) + " " + lang::T("ask.rename.note", name),
                        "Office");

        shootNext(dir + "/forget" + suffix);
        dialogs.confirm(lang::T("ask.forget.title", "Office"),
                        lang::T("ask.forget.loss.password") + " " + lang::T("ask.forget.note"));
    }
    return saved ? 0 : 1;
}
