#include "node/book/sections.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace node {

Sections BuildSections(const std::vector<node::Peer>& known,
                       const std::vector<proto::Discovered>& found,
                       const std::map<std::string, bool>& online, bool checked,
                       const std::string& self) {
    // Keys are views into the arguments, which outlive this call; the list
    // is rebuilt at every refresh, so no key is copied.
    std::unordered_map<std::string_view, const proto::Discovered*> lan;
    lan.reserve(found.size());
    for (const proto::Discovered& d : found) {
        if (d.ID.empty() || d.ID == self) continue;
        lan[d.ID] = &d;  // the later of two finds of one ID wins
    }
    // Fills the entry in its list's place: an entry is large, and moving one
    // in costs about as much as filling it.
    const auto add = [&](std::vector<ListEntry>& to, const node::Peer& p) {
        static const proto::Discovered none;
        const auto hit = lan.find(p.ID);
        const proto::Discovered& d = hit != lan.end() ? *hit->second : none;
        ListEntry& e = to.emplace_back();
        e.Peer = p;
        if (e.Peer.Number == 0) e.Peer.Number = d.Num;
        if (e.Peer.Name.empty()) e.Peer.Name = d.Name;
        e.OnLAN = hit != lan.end();
        const auto on = online.find(p.ID);
        e.OnRelay = on != online.end() && on->second;
        e.Checked = checked;
        e.Addr = d.Addr;
        e.Auth = d.Auth;
    };

    Sections out;
    // Sized up front: an entry is large, and moving the lists as they grow
    // would cost more than building them.
    out.Favourites.reserve(static_cast<std::size_t>(
        std::count_if(known.begin(), known.end(), [](const node::Peer& p) { return p.Fav; })));
    out.Others.reserve(known.size() + lan.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(known.size());
    for (const node::Peer& p : known) {
        if (!p.ID.empty() && p.ID == self) continue;
        if (p.Fav) add(out.Favourites, p);
        if (!p.LastUsed.IsZero() || lan.contains(p.ID)) add(out.Others, p);
        seen.insert(p.ID);
    }
    // The computers only the LAN knows, by name ignoring case; equal names
    // keep the order of their IDs.
    struct lanOnly {
        std::string folded;
        const proto::Discovered* d;
    };
    std::vector<lanOnly> rest;
    for (const auto& [id, d] : lan) {
        if (!seen.contains(id)) rest.push_back({base::ToLower(d->Name), d});
    }
    std::sort(rest.begin(), rest.end(), [](const lanOnly& a, const lanOnly& b) {
        if (a.folded != b.folded) return a.folded < b.folded;
        return a.d->ID < b.d->ID;
    });
    for (const lanOnly& r : rest) {
        node::Peer p;
        p.ID = r.d->ID;
        p.Name = r.d->Name;
        p.Number = r.d->Num;
        add(out.Others, p);
    }
    return out;
}

}  // namespace node
