// What the remote-control window says after sending the local clipboard
// image to the host.
#pragma once

#include <string>

#include "node/clip/viewerside.h"
#include "node/say.h"

namespace app {

// The catalogue text for r; sizes in translate's words.
std::string clipPushText(const node::ClipPush& r, const node::Translator& translate);

}  // namespace app
