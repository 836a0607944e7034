#include "node/dial/route.h"

namespace node {

Route RemoteAddress(const ListEntry& e, std::string_view relay) {
    if (e.OnLAN && !e.Addr.empty()) return {e.Addr, false, "по локальной сети"};
    if (!e.Peer.Addr.empty()) return {e.Peer.Addr, false, "по прежнему адресу"};
    if ((!e.Peer.ID.empty() || e.Peer.Number != 0) && !relay.empty()) {
        return {"", true, "через посредника"};
    }
    return {};
}

ListEntry WithLAN(const std::optional<std::vector<proto::Discovered>>& found, ListEntry e) {
    if (!e.Addr.empty()) e.OnLAN = true;
    if (found) {
        for (const proto::Discovered& d : *found) {
            const bool byID = !e.Peer.ID.empty() && e.Peer.ID == d.ID;
            const bool byNumber = e.Peer.Number != 0 && e.Peer.Number == d.Num;
            const bool byAddr = !e.Addr.empty() && e.Addr == d.Addr;
            if (!byID && !byNumber && !byAddr) continue;
            if (byNumber && !byID && !byAddr) {
                // A number is easy to claim: a different ID contradicts the
                // one we know, and a computer known only by its number is
                // trusted on the LAN only when a password guards it.
                if (!e.Peer.ID.empty() && !d.ID.empty() && d.ID != e.Peer.ID) continue;
                if (e.Peer.ID.empty() && !d.Auth) continue;
            }
            e.OnLAN = true;
            e.Addr = d.Addr;
            e.Auth = d.Auth;
            if (e.Peer.ID.empty() && byNumber && !d.ID.empty()) {
                e.Peer.ID = d.ID;
                e.ByNumber = true;
            }
            if (e.Peer.Number == 0) e.Peer.Number = d.Num;
            if (!d.Name.empty()) e.Peer.Name = d.Name;
            break;
        }
        e.Checked = true;
    }
    return e;
}

}  // namespace node
