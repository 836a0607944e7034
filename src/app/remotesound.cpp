#include "app/audiolink.h"
#include "sound/player.h"

namespace app {

std::shared_ptr<soundLink> remoteSound() {
    // The link's runs close their players as the process ends: the sound
    // server's loop must be made first, to be destroyed last.
    sound::EnsureServerLoop();
    static const std::shared_ptr<soundLink> link = std::make_shared<audioLink>(sound::OpenPlayer);
    return link;
}

}  // namespace app
