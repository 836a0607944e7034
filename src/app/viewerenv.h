// The viewer's context, beside the host's node::HostEnv: what the viewer side
// of the process shares, built once by main and handed on piece by piece to
// the connect flow, the sessions, the windows and the console viewer. Two
// contexts share nothing but what they are given, so a test may run several
// side by side.
#pragma once

#include <memory>

#include "node/book/peers.h"
#include "node/dial/hostconn.h"
#include "node/sharedenv.h"
#include "node/sound/sessionsound.h"
#include "proto/keymemory.h"

namespace app {

struct ViewerEnv {
    // The settings file and the texts, shared with the host's context: the
    // relay is read there at every dial.
    std::shared_ptr<node::SharedEnv> Shared = std::make_shared<node::SharedEnv>();
    // The address book; an empty, never-writing one unless loaded.
    std::shared_ptr<node::Book> Book = std::make_shared<node::Book>("");
    // What the handshakes of every connection remember: hints of the hosts'
    // lasting keys and the password key derived last.
    std::shared_ptr<proto::KeyMemory> Keys = std::make_shared<proto::KeyMemory>();
    // The one sound link every remote-control window switches sound through;
    // null until a window needs it.
    std::shared_ptr<node::SessionSound> Sound{};

    // What every dial of this viewer starts from: the shared settings (so the
    // relay saved last is used) and the handshakes' memory.
    node::DialOptions Dial() const;
};

// This user's context over shared: the address book in the private
// configuration folder, which learns network-card addresses from the
// neighbour table.
ViewerEnv loadViewerEnv(std::shared_ptr<node::SharedEnv> shared);

}  // namespace app
