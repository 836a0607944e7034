#include "node/book/sections.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace node {

Sections BuildSections(const std::vector<node::Peer>& known,
                       const std::vector<proto::Discovered>& found,
                       const std::map<std::string, bool>& online, bool checked,
                       const std::string& self) {
    std::map<std::string, const proto::Discovered*> lan;
    for (const proto::Discovered& d : found) {
        if (d.ID.empty() || d.ID == self) continue;
        lan[d.ID] = &d;
    }
    const auto entry = [&](node::Peer p) {
        static const proto::Discovered none;
        const auto hit = lan.find(p.ID);
        const proto::Discovered& d = hit != lan.end() ? *hit->second : none;
        if (p.Number == 0) p.Number = d.Num;
        if (p.Name.empty()) p.Name = d.Name;
        ListEntry e;
        e.OnLAN = hit != lan.end();
        const auto on = online.find(p.ID);
        e.OnRelay = on != online.end() && on->second;
        e.Checked = checked;
        e.Addr = d.Addr;
        e.Auth = d.Auth;
        e.Peer = std::move(p);
        return e;
    };

    Sections out;
    std::set<std::string> seen;
    for (const node::Peer& p : known) {
        if (!p.ID.empty() && p.ID == self) continue;
        if (p.Fav) out.Favourites.push_back(entry(p));
        if (!p.LastUsed.IsZero() || lan.contains(p.ID)) out.Others.push_back(entry(p));
        seen.insert(p.ID);
    }
    std::vector<const proto::Discovered*> rest;
    for (const auto& [id, d] : lan) {
        if (!seen.contains(id)) rest.push_back(d);
    }
    std::stable_sort(rest.begin(), rest.end(), [](const auto* a, const auto* b) {
        return base::ToLower(a->Name) < base::ToLower(b->Name);
    });
    for (const proto::Discovered* d : rest) {
        node::Peer p;
        p.ID = d->ID;
        p.Name = d->Name;
        p.Number = d->Num;
        out.Others.push_back(entry(std::move(p)));
    }
    return out;
}

}  // namespace node
