#include "app/ui/sessionend.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace ui {

SessionEnd::SessionEnd() {
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& m) { commit(m); });
    connect(qGuiApp, &QGuiApplication::saveStateRequest, this,
            [this](QSessionManager& m) { save(m); });
}

bool SessionEnd::ending() const {
    return asked_ && std::chrono::steady_clock::now() - *asked_ < std::chrono::minutes(1);
}

void SessionEnd::commit(QSessionManager& m) {
    asked_ = std::chrono::steady_clock::now();
    save(m);
}

void SessionEnd::save(QSessionManager& m) {
    // A saved session would start a second copy at the next login beside
    // the one start at login runs.
    m.setRestartHint(QSessionManager::RestartNever);
}

}  // namespace ui
