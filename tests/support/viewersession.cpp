/*
 * Dials the host at the fixed address of side A until it answers, then hands the connection and
 * the caller's setup to newRemote; a failure comes back as text in Error. StatusOnlyUI keeps the
 * latest status under mu_, and Status wakes WaitDescribed to look at it again.
 */
#include "support/viewersession.h"

#include <chrono>
#include <thread>

#include "node/book/peers.h"
#include "node/dial/hostconn.h"
#include "support/netns.h"
#include "view/picture.h"

namespace testing_support {

ViewerSession OpenViewerSession(const ViewerSetup& setup) {
    node::ListEntry e;
    e.Addr = NetnsPair::kAddr[NetnsPair::A];
    e.OnLAN = true;
    e.Checked = true;
    node::Dialled d;
    // The host may still be starting: its listener appears within seconds.
    for (int i = 0; i < 120 && !d.C; ++i) {
        d = node::DialEntry(e, "", {});
        // 120 failures with 250 ms after each give the host at least 30 seconds.
        if (!d.C) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ViewerSession out;
    if (!d.C) {
        out.Error = d.Err ? d.Err->Message() : "no connection";
        return out;
    }
    // Read before d.C is moved into the session below.
    out.HostID = d.C->ID();
    app::RemoteOptions o;
    o.Times = setup.Times;
    o.Book = node::LoadPeers(setup.Peers);
    if (setup.Board && setup.Env) {
        o.Board = setup.Board;
        o.Env = setup.Env;
    }
    out.Session = app::newRemote(std::shared_ptr<node::HostConn>(std::move(d.C)),
                                 std::make_shared<view::Screen>(), setup.Title, 0, o);
    return out;
}

void StatusOnlyUI::Status(const std::string& text, bool) {
    {
        std::lock_guard lock(mu_);
        status_ = text;
    }
    changed_.notify_all();
}

bool StatusOnlyUI::WaitDescribed(const std::string& title, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    // The predicate is also tested before the first wait, so a status set earlier counts; false
    // means the limit passed without a match.
    return changed_.wait_for(lock, limit, [&] { return status_.starts_with(title + " · "); });
}

}  // namespace testing_support
