// The clipboard's side of the host's command service: in each session it
// watches this computer's clipboard for the viewer, places the viewer's text
// and promises the files the viewer offers (see offer.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/timers.h"
#include "node/clip/board.h"
#include "node/clip/memory.h"
#include "node/clip/offer.h"
#include "node/clock.h"
#include "node/cmd/clipside.h"
#include "node/hostenv.h"

namespace node {

// One per command service, on the host's context env (which must outlive
// it). Fill the fields before serving; each session reads them as it starts
// (the offer times: as each offer is made).
class CmdClipboard {
  public:
    // now: the clock of the offers' folder removals.
    explicit CmdClipboard(HostEnv& env, Clock now = SteadyNow)
        : Env(env),
          Removals(std::make_shared<base::Timers>(base::Timers::AtEnd::Run, std::move(now))) {}
    CmdClipboard(const CmdClipboard&) = delete;
    CmdClipboard& operator=(const CmdClipboard&) = delete;

    HostEnv& Env;
    // This computer's clipboard; absent: sessions have no clipboard side.
    std::shared_ptr<node::Board> Board;
    // Files copied on the viewer may be offered here.
    bool FilesIn = false;
    // Told each text from the viewer once it is on the clipboard; may be
    // absent.
    std::function<void(const std::string& text)> Accepted;
    std::chrono::nanoseconds Poll = std::chrono::milliseconds(250);  // the watcher's period
    ClipOfferTimes Offers;  // files offered by the viewer's clipboard
    // Shared by the sessions' watchers and the file service's image hooks
    // (WireClipImage), which this must outlive.
    ClipMemory Memory;
    // The removals of the folders that offered files are fetched into. An
    // offer may outlive this (the clipboard keeps its promise); what is
    // still pending when the last holder lets go runs then. May be replaced
    // by a timer shared with others (the process's), never null.
    std::shared_ptr<base::Timers> Removals;

    // The maker for Commands::Clip; this must outlive the service.
    ClipSideMaker Maker();
};

}  // namespace node
