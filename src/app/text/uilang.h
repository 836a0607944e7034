// The interface language of the program: registering the catalogue, choosing
// the language from the settings, and the small translations the windows use
// (refusals, permission rows, stored quality and zoom labels, monitors).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desk/permissions.h"
#include "lang/lang.h"
#include "node/sharedenv.h"

namespace app {

// Registers English, then Russian (the menu's order after the system entry).
void registerLangs();

// Runs once, right after the command line is read: registers the languages,
// sets the one the settings name ("" follows the system) and installs the
// catalogue as env's translation, so the library's messages are translated
// too. env must not yet be in use by any service.
void initLang(node::SharedEnv& env);

// The catalogue lookup the library uses: the text of key in the current
// language (or English), empty when the catalogue lacks it.
node::Translator catalogueTranslator();

// Stores code as the language setting, then switches to it. A failed save is
// returned and the language stays as it was.
base::Status setLang(node::SharedEnv& env, const lang::Lang& code);

// The sentence shown for a failed connection: the catalogue text of its
// refusal code, else the error's own text; "" for no error.
std::string refusalText(const std::optional<base::Error>& err);

// A permission row's title and fix hint in the current language; a kind the
// catalogue does not know keeps the row's own text.
std::string permTitle(const desk::Permission& p);
std::string permFix(const desk::Permission& p);

// A stored quality preset or zoom label as the menu shows it; a label without
// a catalogue key is shown as it is.
std::string qualityName(const std::string& label);
std::string zoomName(const std::string& label);

// The monitor picker's entries for count monitors: "Display 1 (main)",
// "Display 2", ..., then "All screens at once" (that one alone for count < 1).
std::vector<std::string> monitorLabels(int count);

}  // namespace app
