// What the host and the viewer of one process share: this computer's
// settings file and the catalogue lookup. The host's context (HostEnv) adds
// its identity and relay number; the viewer's context reads the relay from
// here at each dial, so a relay saved in Settings is the next dial's.
#pragma once

#include <string>
#include <string_view>

#include "node/say.h"
#include "node/settings.h"

namespace node {

// Any thread may use it; it must outlive every context it was handed to.
class SharedEnv {
  public:
    SharedEnv() = default;
    SharedEnv(const SharedEnv&) = delete;
    SharedEnv& operator=(const SharedEnv&) = delete;

    // The settings record and its file (unbound: values in memory only).
    // It locks itself, so a settings window may change it while services run.
    SettingsFile Settings;
    // The catalogue lookup; set before any service or dial runs and only read
    // afterwards. Absent: the built-in texts.
    Translator Translate;

    // Binds the settings file and reads it afresh.
    void UseSettings(std::string path) { Settings.Use(std::move(path)); }

    // The catalogue text of key formatted with args (see node::Say).
    template <typename... A>
    std::string SayForTests(std::string_view key, std::string_view def, const A&... args) const {
        return node::Say(Translate, key, def, args...);
    }

    // The relay the settings name now (trimmed), else the one built in (may
    // be empty).
    std::string RelayAddress();
};

}  // namespace node
