// Takes pictures of the modal dialogs on the X display, in English and in
// Russian, with the texts the program gives them: password-<lang>.png,
// connectfailed-<lang>.png, rename-<lang>.png and forget-<lang>.png.
// Usage: dialogshots <folder>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/text/dialogs.h"
#include "app/text/uilang.h"
#include "app/ui/dialogs.h"
#include "app/ui/qtmainthread.h"
#include "lang/lang.h"
#include "shots.h"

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
        if (!shots::Save(d->grab(), path)) saved = false;
        QTest::keyClick(d, Qt::Key_Escape);
    });
    t->start();
}

}  // namespace

int main(int argc, char** argv) {
    return shots::Main(argc, argv, "dialogshots", [](const QString& dir) {
        ui::QtMainThread mainThread;
        ui::NativeDialogsQt native(mainThread);
        const app::Dialogs dialogs(native);
        for (const char* code : {"en", "ru"}) {
            lang::Set(code);
            const QString suffix = QString("-") + code + ".png";
            const std::string name = "office-pc";

            shootNext(dir + "/password" + suffix);
            dialogs.askPassword(lang::T("app.title.peer", name), lang::T("ask.password.note"),
                                "secret");

            shootNext(dir + "/connectfailed" + suffix);
            dialogs.sayError(lang::T("ask.connect.failed"), lang::T("refuse.peer-offline"));

            shootNext(dir + "/rename" + suffix);
            dialogs.askName(lang::T("ask.rename.title"),
                            lang::T("ask.rename.own", name) + " " + lang::T("ask.rename.note"),
                            "Office");

            shootNext(dir + "/forget" + suffix);
            dialogs.confirm(lang::T("ask.forget.title", "Office"),
                            lang::T("ask.forget.loss.password") + " " + lang::T("ask.forget.note"));
        }
        return saved;
    });
}
