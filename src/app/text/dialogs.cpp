/*
 * Puts the core's questions to the native side and turns each integer result into a typed answer.
 * Captions are looked up at the moment of the call, so a language switch shows in the next dialog.
 */
#include "app/text/dialogs.h"

#include "lang/lang.h"

namespace app {

PasswordAnswer Dialogs::askPassword(const std::string& title, const std::string& note,
                                    const std::string& current) const {
    std::string answer;
    int remember = 0;
    if (native_.uiAskPassword(title, note, current, lang::T("ask.password.remember"),
                              lang::T("app.connect"), lang::T("app.cancel"), answer, kAnswerSize,
                              &remember) != 1) {
        // Any result but 1 counts as Cancel, and the native side leaves answer and remember
        // untouched then.
        return {};
    }
    return {.Password = std::move(answer), .Remember = remember != 0, .OK = true};
}

void Dialogs::sayError(const std::string& title, const std::string& message) const {
    native_.uiSay(title, message, lang::T("app.ok"));
}

std::optional<std::string> Dialogs::askName(const std::string& title, const std::string& note,
                                            const std::string& current) const {
    std::string answer;
    if (native_.uiAskText(title, note, current, lang::T("app.save"), lang::T("app.cancel"), answer,
                          kAnswerSize) != 1) {
        // Keeps Cancel apart from OK on an empty field, which returns an empty string.
        return std::nullopt;
    }
    return answer;
}

bool Dialogs::confirm(const std::string& title, const std::string& message,
                      const std::string& yes) const {
    return native_.uiConfirm(title, message, yes.empty() ? lang::T("app.yes") : yes,
                             lang::T("app.cancel")) != 0;
}

}  // namespace app
