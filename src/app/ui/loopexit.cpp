#include "app/ui/loopexit.h"

#include <QtGui/QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace ui {
namespace {

std::atomic<bool> armed{false};
std::atomic<xcb_connection_t*> watched{nullptr};
std::atomic<QtMessageHandler> passOn{nullptr};
std::atomic<bool> ending{false};
// Set by a guard before it arms; read only by the thread that wins ending.
std::function<int()> lostHandler;

bool connectionBroke() {
    xcb_connection_t* conn = watched.load();
    return conn != nullptr && xcb_connection_has_error(conn) != 0;
}

[[noreturn]] void endNow(bool lost) {
    if (ending.exchange(true)) {
        // Another thread handles the loss and ends or replaces the process.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // The status exit() was given is not known here; Qt's is always 1.
    const int status = lost && lostHandler ? lostHandler() : 1;
    std::fflush(nullptr);
    std::_Exit(status);
}

// Qt warns that the connection broke just before it calls exit(1): ending
// here comes before any exit handler. Handlers registered by exit time run
// in reverse order of registration, and a static made lazily on another
// thread after the guard (the first log line may come from a serving
// thread) would be destroyed before an exit handler of the guard's own.
void onMessage(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
    if (const QtMessageHandler next = passOn.load()) next(type, ctx, text);
    if (armed.load() && connectionBroke()) endNow(true);
}

// For any other exit() from inside the loop: it runs before the objects
// made until the guard are destroyed.
void onExit() {
    if (armed.exchange(false)) endNow(connectionBroke());
}

}  // namespace

LoopExitGuard::LoopExitGuard(std::function<int()> onLost) {
    lostHandler = std::move(onLost);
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
