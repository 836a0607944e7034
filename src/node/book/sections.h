// The two sections of the computers list, merged from the address book, the
// LAN discovery results and the relay's presence answers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "node/book/peers.h"
#include "proto/discover.h"

namespace node {

// One computer as the lists and the dialler see it.
struct ListEntry {
    node::Peer Peer{};      // for a LAN-only computer: ID, Name and Number alone
    bool OnLAN = false;     // among the current discovery results
    bool OnRelay = false;   // the relay says it is online
    bool Checked = false;   // reachability checks have run
    std::string Addr{};     // the LAN address, an IP without port
    bool Auth = false;      // discovery says it wants a password
    bool ByNumber = false;  // typed by number and then found on the LAN by it

    bool operator==(const ListEntry&) const = default;
};

struct Sections {
    std::vector<ListEntry> Favourites;
    std::vector<ListEntry> Others;  // used before or nearby, then LAN-only computers
};

// Pure: reads only its arguments. known is normally Book::All; self is this
// computer's own ID, never listed.
Sections BuildSections(const std::vector<node::Peer>& known,
                       const std::vector<proto::Discovered>& found,
                       const std::map<std::string, bool>& online, bool checked,
                       const std::string& self);
// The same into out, writing over the entries already there: a list rebuilt
// at every refresh keeps its storage, and its entries the room of their texts.
void BuildSections(Sections& out, const std::vector<node::Peer>& known,
                   const std::vector<proto::Discovered>& found,
                   const std::map<std::string, bool>& online, bool checked,
                   const std::string& self);

}  // namespace node
