// How a second start of the window application brings the running one
// forward: the instance listens on a local socket private to this user,
// named after its configuration folder, and a start that finds it sends
// "activate". A plain Unix socket: the program needs no network library for
// it at start.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/fd.h"

class QSocketNotifier;

namespace ui {

// The socket's name: zelmoran-<first 12 hex digits of the folder's SHA-256>
// under XDG_RUNTIME_DIR (the temporary folder when that is unset).
std::string activationName(const std::string& configDir);

// Listens while it lives; onActivate runs on the Qt thread for each
// "activate". Create on the Qt thread after the application object.
class ActivationServer final : public QObject {
  public:
    ActivationServer(const std::string& name, std::function<void()> onActivate);
    ~ActivationServer() override;
    bool listening() const;
    // Why the socket could not be made; empty while it listens.
    const base::Error& failure() const { return failure_; }

  private:
    void accept();

    std::string path_;
    base::Fd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onActivate_;
    base::Error failure_;
};

// Asks the instance behind name to come forward: done when it answered
// within timeoutMs, else why it did not.
base::Status wakeInstance(const std::string& name, int timeoutMs = 2000);

}  // namespace ui
