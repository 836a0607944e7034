#include "app/ui/qtstart.h"

#include <QtCore/qlogging.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace ui {
namespace {

// A line Qt wrote while the application object was being made. The texts of
// its context are Qt's constants (source places, category names), which
// outlive it.
struct Held {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

// Qt has one handler for the whole process and may call it from any thread;
// the lock is kept by a thread that ends the process, so any other one that
// reports meanwhile waits for the end.
std::mutex mu;
std::vector<Held> held;
std::function<int(const std::string&)> onFailed;

void onMessage(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
    std::lock_guard lock(mu);
    if (type != QtFatalMsg) {
        held.push_back({type, ctx.file, ctx.line, ctx.function, ctx.category, text});
        return;
    }
    // Qt's first warning names the trouble (the display it could not
    // connect to, the plug-in it could not load); its fatal line only says
    // that no platform came up.
    QString why = text;
    for (const Held& h : held) {
        if (h.type == QtWarningMsg || h.type == QtCriticalMsg) {
            why = h.text;
            break;
        }
    }
    const int status = onFailed(why.section('\n', 0, 0).trimmed().toStdString());
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

std::unique_ptr<QApplication> startQt(int& argc, char** argv,
                                      std::function<int(const std::string& why)> failed) {
    {
        std::lock_guard lock(mu);
        held.clear();
        onFailed = std::move(failed);
    }
    const QtMessageHandler previous = qInstallMessageHandler(onMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<Held> lines;
    {
        std::lock_guard lock(mu);
        lines = std::exchange(held, {});
        onFailed = nullptr;
    }
    for (const Held& h : lines) {
        const QMessageLogContext ctx(h.file, h.line, h.function, h.category);
        previous(h.type, ctx, h.text);
    }
    return app;
}

}  // namespace ui
