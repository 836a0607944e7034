/*
 * Files a session's host in the address book and words its window title; both functions only read
 * the session, and the book alone changes.
 */
#include "node/dial/remember.h"

#include "base/net.h"

namespace node {

std::string Remember(const HostConn& c, Book& book) {
    book.Remember(c.ID(), c.Number(), c.Name(), c.Addr());
    std::string host = c.Addr();
    if (auto hp = base::SplitHostPort(host)) host = hp->first;
    return host;
}

std::string ConnTitle(const HostConn* c, const Translator& translate) {
    if (c == nullptr) return "Zelmoran";
    return Say(translate, "app.title.peer", "Zelmoran — %s", c->Title());
}

}  // namespace node
