#include "node/book/sections.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/text.h"

namespace node {

Sections BuildSections(const std::vector<node::Peer>& known,
                       const std::vector<proto::Discovered>& found,
                       const std::map<std::string, bool>& online, bool checked,
                       const std::string& self) {
    Sections out;
    BuildSections(out, known, found, online, checked, self);
    return out;
}

void BuildSections(Sections& out, const std::vector<node::Peer>& known,
                   const std::vector<proto::Discovered>& found,
                   const std::map<std::string, bool>& online, bool checked,
                   const std::string& self) {
    // Keys are views into the arguments, which outlive this call; the list
    // is rebuilt at every refresh, so no key is copied. inBook marks the
    // finds the book lists, so that only the others are added at the end.
    struct find {
        const proto::Discovered* d;
        bool inBook;
    };
    std::unordered_map<std::string_view, find> lan;
    lan.reserve(found.size());
    for (const proto::Discovered& d : found) {
        if (d.ID.empty() || d.ID == self) continue;
        lan[d.ID] = {&d, false};  // the later of two finds of one ID wins
    }
    std::size_t favs = 0, others = 0;
    // Writes over the next entry of its list, or adds one; every field is
    // set, so nothing of the entry's earlier computer stays.
    const auto add = [&](std::vector<ListEntry>& to, std::size_t& n, const node::Peer& p,
                         const find* hit) {
        static const proto::Discovered none;
        const proto::Discovered& d = hit != nullptr ? *hit->d : none;
        ListEntry& e = n < to.size() ? to[n] : to.emplace_back();
        ++n;
        e.Peer = p;
        if (e.Peer.Number == 0) e.Peer.Number = d.Num;
        if (e.Peer.Name.empty()) e.Peer.Name = d.Name;
        e.OnLAN = hit != nullptr;
        const auto on = online.find(p.ID);
        e.OnRelay = on != online.end() && on->second;
        e.Checked = checked;
        e.Addr = d.Addr;
        e.Auth = d.Auth;
        e.ByNumber = false;
    };

    // Sized up front: an entry is large, and moving the lists as they grow
    // would cost more than building them.
    out.Favourites.reserve(static_cast<std::size_t>(
        std::count_if(known.begin(), known.end(), [](const node::Peer& p) { return p.Fav; })));
    out.Others.reserve(known.size() + lan.size());
    for (const node::Peer& p : known) {
        if (!p.ID.empty() && p.ID == self) continue;
        find* hit = nullptr;
        if (const auto it = lan.find(p.ID); it != lan.end()) {
            hit = &it->second;
            hit->inBook = true;
        }
        if (p.Fav) add(out.Favourites, favs, p, hit);
        if (!p.LastUsed.IsZero() || hit != nullptr) add(out.Others, others, p, hit);
    }
    // The computers only the LAN knows, by name ignoring case; equal names
    // keep the order of their IDs.
    struct lanOnly {
        std::string folded;
        const find* f;
    };
    std::vector<lanOnly> rest;
    for (const auto& [id, f] : lan) {
        if (!f.inBook) rest.push_back({base::ToLower(f.d->Name), &f});
    }
    std::sort(rest.begin(), rest.end(), [](const lanOnly& a, const lanOnly& b) {
        if (a.folded != b.folded) return a.folded < b.folded;
        return a.f->d->ID < b.f->d->ID;
    });
    node::Peer p;
    for (const lanOnly& r : rest) {
        p.ID = r.f->d->ID;
        p.Name = r.f->d->Name;
        p.Number = r.f->d->Num;
        add(out.Others, others, p, r.f);
    }
    out.Favourites.resize(favs);
    out.Others.resize(others);
}

}  // namespace node
