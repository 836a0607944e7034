#include "app/ui/loopexit.h"

#include <QtGui/QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ui {
namespace {

std::atomic<bool> armed{false};
std::atomic<xcb_connection_t*> watched{nullptr};
std::atomic<QtMessageHandler> passOn{nullptr};

[[noreturn]] void endNow() {
    std::fflush(nullptr);
    // The status exit() was given is not known here; Qt's is always 1.
    std::_Exit(1);
}

// Qt warns that the connection broke just before it calls exit(1): ending
// here comes before any exit handler. Handlers registered by exit time run
// in reverse order of registration, and a static made lazily on another
// thread after the guard (the first log line may come from a serving
// thread) would be destroyed before an exit handler of the guard's own.
void onMessage(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
    if (const QtMessageHandler next = passOn.load()) next(type, ctx, text);
    xcb_connection_t* conn = watched.load();
    if (armed.load() && conn != nullptr && xcb_connection_has_error(conn) != 0) endNow();
}

// For any other exit() from inside the loop: it runs before the objects
// made until the guard are destroyed.
void onExit() {
    if (armed.exchange(false)) endNow();
}

}  // namespace

LoopExitGuard::LoopExitGuard() {
    if (auto* x11 = qGuiApp != nullptr
                        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                        : nullptr) {
        conn_ = x11->connection();
    }
    std::atexit(onExit);
    watched.store(conn_);
    armed.store(true);
    if (conn_ != nullptr) {
        previous_ = qInstallMessageHandler(onMessage);
        passOn.store(previous_);
    }
}

LoopExitGuard::~LoopExitGuard() {
    armed.store(false);
    if (conn_ != nullptr) qInstallMessageHandler(previous_);
    watched.store(nullptr);
}

}  // namespace ui
