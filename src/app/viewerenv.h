// The viewer's context, beside the host's node::HostEnv: what the viewer side
// of the process shares, built once by main and handed on piece by piece to
// the connect flow, the connections, the windows and the console viewer. Two
// contexts share nothing, so a test may run several side by side.
#pragma once

#include <memory>

#include "node/book/peers.h"
#include "proto/keymemory.h"

namespace app {

class soundLink;

struct ViewerEnv {
    // The address book; an empty, never-writing one unless loaded.
    std::shared_ptr<node::Book> Book = std::make_shared<node::Book>("");
    // What the handshakes of every connection remember: hints of the hosts'
    // lasting keys and the password key derived last.
    std::shared_ptr<proto::KeyMemory> Keys = std::make_shared<proto::KeyMemory>();
    // The one sound link every remote-control window switches sound through;
    // null until a window needs it.
    std::shared_ptr<soundLink> Sound{};
};

// This user's context: the address book in the private configuration folder,
// which learns network-card addresses from the neighbour table.
ViewerEnv loadViewerEnv();

}  // namespace app
