// The Qt side of the modal dialogs: app::NativeDialogs with a QDialog for the
// password and the name, and a QMessageBox for an error and a confirmation.
// Every text is shown as plain text: names and refusals come from the other
// computer and must never be read as markup.
//
// Threads: on the Qt thread a dialog runs its modal loop in place; a call
// from another thread has the Qt thread run it (Call) and waits for the
// answer, for as long as the user takes. Once the main thread's loop has
// stopped, waiting callers and new calls get Cancel: nothing could show
// their dialog.
#pragma once

#include <functional>

#include "app/text/dialogs.h"
#include "base/mainthread.h"

namespace ui {

class NativeDialogsQt final : public app::NativeDialogs {
  public:
    // main: the Qt thread's seam; it outlives this.
    explicit NativeDialogsQt(base::MainThread& main) : main_(main) {}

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

  private:
    // Runs body on the Qt thread and gives its result, or 0 when it cannot
    // run there any more.
    int onQt(const std::function<int()>& body);

    base::MainThread& main_;
};

}  // namespace ui
