// The clipboard's part in a command session. The command service carries the
// clipboard's messages ("clip", "clipfiles", "clipdone" from the viewer; what
// the watcher reports to it) but leaves what they do to the clipboard, which
// the program hands in as a maker of one ClipSide per session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/done.h"
#include "node/cmd/proto.h"

namespace node {

// What the clipboard may do with the session's viewer. Any thread.
class CmdPeer {
  public:
    virtual ~CmdPeer() = default;
    // Writes one line to the viewer, waiting for other writers.
    virtual void Push(StateMsg m) = 0;
    // Logs the refusal and sends text to the viewer as an "error".
    virtual void Refuse(std::string_view text) = 0;
};

// The clipboard side of one session: made as the session starts, dropped
// when it has ended. Watch runs on a helper thread of the session's, the
// rest on its reader thread.
class ClipSide {
  public:
    virtual ~ClipSide() = default;
    // The viewer may offer files copied on it ("clipin" of the state).
    virtual bool FilesIn() const = 0;
    // Until done is raised, tells the viewer what is copied here.
    virtual void Watch(const base::Done& done) = 0;
    // "clip": text from the viewer's clipboard.
    virtual void Text(const std::string& text) = 0;
    // "clipfiles" (only while FilesIn): the viewer offers files.
    virtual void Offer(const Cmd& c) = 0;
    // "clipdone": the viewer's answer to a request for offered files.
    virtual void OfferAnswered(const Cmd& c) = 0;
    // The session has ended: what waits on its viewer stops waiting.
    virtual void Ended() = 0;
};

// Makes the clipboard side of a session whose viewer is reached through
// peer. What the side leaves on this computer's clipboard (an offer) may
// outlive the session, so the peer is held weakly. Null: this host has no
// clipboard.
using ClipSideMaker = std::function<std::unique_ptr<ClipSide>(std::weak_ptr<CmdPeer> peer)>;

}  // namespace node
