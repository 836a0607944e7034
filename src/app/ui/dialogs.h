// The Qt side of the modal dialogs: app::NativeDialogs with a QDialog for the
// password and the name, and a QMessageBox for an error and a confirmation.
// Every text is shown as plain text: names and refusals come from the other
// computer and must never be read as markup.
//
// Threads: on the Qt thread a dialog runs its modal loop in place; a call
// from another thread posts the dialog to the Qt thread and waits for it.
// Once the application's event loop has ended (or this object is gone),
// waiting callers and new calls get Cancel: nothing could show their dialog.
#pragma once

#include <QObject>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "app/dialogs.h"

namespace ui {

class NativeDialogsQt final : public QObject, public app::NativeDialogs {
  public:
    // Create on the Qt thread, after the QApplication.
    NativeDialogsQt();
    ~NativeDialogsQt() override;

    int uiAskPassword(const std::string& title, const std::string& message,
                      const std::string& current, const std::string& rememberLabel,
                      const std::string& okTitle, const std::string& cancelTitle,
                      std::string& answer, std::size_t size, int* remember) override;
    void uiSay(const std::string& title, const std::string& message,
               const std::string& button) override;
    int uiAskText(const std::string& title, const std::string& message, const std::string& current,
                  const std::string& okTitle, const std::string& cancelTitle, std::string& answer,
                  std::size_t size) override;
    int uiConfirm(const std::string& title, const std::string& message, const std::string& yesTitle,
                  const std::string& cancelTitle) override;

    // From now on every call answers Cancel; callers waiting for a dialog
    // that has not started get Cancel at once. Qt thread; the application's
    // aboutToQuit calls it.
    void endLoop();

  private:
    struct Pending;
    // Runs body on the Qt thread and gives its result, or 0 when it cannot
    // run there any more.
    int onQt(const std::function<int()>& body);

    std::mutex mu_;  // guards ended_ and pending_
    bool ended_ = false;
    std::list<std::shared_ptr<Pending>> pending_;
};

}  // namespace ui
