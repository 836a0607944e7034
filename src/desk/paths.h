// Where the program keeps its files for the user, and the one way they are
// written: privately and atomically.
//
//   configuration folder  $XDG_CONFIG_HOME/Zelmoran  (default ~/.config/Zelmoran), mode 0700
//   settings              <config>/zelmoran.json
//   address book          <config>/peers.json
//   log file              $XDG_STATE_HOME/Zelmoran/Zelmoran.log  (default ~/.local/state/...)
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace desk {

// The configuration folder; created (mode 0700, parents too) when missing and
// tightened to 0700 when group or others have any access. Never fails: an
// unusable folder shows up as an error of the first file operation in it.
std::string ConfigDir();

// The log file's path; its folder is created (0700) when missing, the file is not.
std::string LogPath();

std::string SettingsPath();
std::string PeersPath();

// Replaces the whole file at path with exactly data: a temporary file in the
// same folder (mode 0600), flushed, then renamed over the target. On any
// failure the target is untouched and no temporary file is left. The error is
// the system's own.
base::Status WriteSecret(const std::string& path, std::string_view data);

// The base of per-user configuration: $XDG_CONFIG_HOME when absolute, else
// ~/.config.
std::string ConfigHome();

// The home folder: $HOME, else the account's home folder, else ".".
std::string home();

// Sets a folder to 0700 when group or others have any permission bit.
void tighten(const std::string& path);

}  // namespace desk
