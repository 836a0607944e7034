// The four modal questions the core asks the user: the connection password
// (with the choice to remember it), an error with one button, a name, and a
// confirmation. The core prepares the texts and button captions in the
// current language; the native side (app/ui) shows the dialog on the main
// thread while the calling thread waits for the answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace app {

// The size of an answer buffer: answers are cut to one byte less, on a whole
// UTF-8 character.
inline constexpr std::size_t kAnswerSize = 512;

// The native dialogs. Each call returns only after its dialog has closed and
// may come from any thread: on the main thread the dialog runs in place,
// from others the caller waits while the main thread runs it. Once the main
// event loop has ended, every call answers as Cancel would, showing nothing.
class NativeDialogs {
  public:
    virtual ~NativeDialogs() = default;
    // A masked field holding current and a "remember" box ticked every time.
    // 1 on OK: answer holds the field's text cut to size - 1 bytes and
    // *remember (when given) 1 for a ticked box, else 0. 0 otherwise, with
    // answer and *remember untouched.
    virtual int uiAskPassword(const std::string& title, const std::string& message,
                              const std::string& current, const std::string& rememberLabel,
                              const std::string& okTitle, const std::string& cancelTitle,
                              std::string& answer, std::size_t size, int* remember) = 0;
    virtual void uiSay(const std::string& title, const std::string& message,
                       const std::string& button) = 0;
    // A plain field holding current; answers as uiAskPassword.
    virtual int uiAskText(const std::string& title, const std::string& message,
                          const std::string& current, const std::string& okTitle,
                          const std::string& cancelTitle, std::string& answer,
                          std::size_t size) = 0;
    // 1 when the first button was chosen.
    virtual int uiConfirm(const std::string& title, const std::string& message,
                          const std::string& yesTitle, const std::string& cancelTitle) = 0;
};

struct PasswordAnswer {
    std::string Password;  // empty unless OK
    bool Remember = false;
    bool OK = false;
};

// The core side; texts from the other computer (its name, its refusals) may
// be passed as they are: the dialogs show every text as plain text.
class Dialogs {
  public:
    // native outlives the Dialogs.
    explicit Dialogs(NativeDialogs& native) : native_(native) {}

    // current pre-fills the field. Cancel gives an empty password, not
    // remembered, not OK.
    PasswordAnswer askPassword(const std::string& title, const std::string& note,
                               const std::string& current) const;
    // Returns once the user has pressed OK.
    void sayError(const std::string& title, const std::string& message) const;
    // current pre-fills the field; nothing on Cancel.
    std::optional<std::string> askName(const std::string& title, const std::string& note,
                                       const std::string& current) const;
    // True when the user chose yes, whose caption defaults to "Yes".
    bool confirm(const std::string& title, const std::string& message,
                 const std::string& yes = {}) const;

  private:
    NativeDialogs& native_;
};

}  // namespace app
