// What the viewer keeps of a session once it is up: the host in the address
// book, and the title its windows carry.
#pragma once

#include <string>

#include "node/book/peers.h"
#include "node/dial/hostconn.h"
#include "node/say.h"

namespace node {

// Records c's host in book (ID, number, name, address). Gives the host's
// address without its port, whose network card the caller may then learn
// for Wake-on-LAN (Book::RememberMAC, which waits on the network); empty
// when the host was reached through the relay.
std::string Remember(const HostConn& c, Book& book);

// The window title for a session: "Zelmoran — <title>", or "Zelmoran"
// without one.
std::string ConnTitle(const HostConn* c, const Translator& translate = {});

}  // namespace node
