// The X session manager's word that the session ends (a logout, restart or
// shutdown asked through the desktop), for telling the quit that follows it
// from an ordinary one. It also asks the session manager not to start the
// program again at the next login: start at login does that, once.
#pragma once

#include <QObject>
#include <chrono>
#include <optional>

class QSessionManager;

namespace ui {

class SessionEnd final : public QObject {
  public:
    // Create on the Qt thread after the application object.
    SessionEnd();
    // True when the session manager asked to commit data within the last
    // minute. It asks before a logout and, rarely, for a checkpoint with no
    // logout after it; a quit a logout brings follows its request at once.
    bool ending() const;

  private:
    void commit(QSessionManager& m);
    void save(QSessionManager& m);

    std::optional<std::chrono::steady_clock::time_point> asked_;
};

}  // namespace ui
