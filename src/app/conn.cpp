/*
 * Turns a list entry into an authenticated command connection and keeps what later dials to the
 * same host need. Dialling picks a route, opens the command service and replaces the expected
 * device ID with the one the handshake returned. Name and number may change later under their own
 * mutex, so a dial builds a fresh copy of the route. Listen stays with the connection it started
 * on: after Reconnect puts a new one into the feed, it has to be called again.
 */
#include "app/conn.h"

#include "base/linereader.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/dial/route.h"
#include "proto/discover.h"

namespace app {

Dialled DialEntry(node::ListEntry entry, const std::string& password, const DialOptions& o,
                  std::shared_ptr<node::Link> link) {
    if (!link) link = std::make_shared<node::Link>(o.Times, o.Keys);
    // The LAN is searched only when the number is all there is: an address in either place, or an
    // entry already checked, skips the wait.
    if (!entry.Checked && entry.Addr.empty() && entry.Peer.Addr.empty() && entry.Peer.Number != 0) {
        const std::int64_t n = entry.Peer.Number;
        auto found = o.NumberOnLAN ? o.NumberOnLAN(n)
                                   : proto::DiscoverPeerNumber(std::chrono::seconds(2), n);
        entry = node::WithLAN(found, std::move(entry));
    }
    const node::Route way = node::RemoteAddress(entry, o.Relay);
    if (!way.Found()) return {nullptr, "", base::Error(lang::T("main.dial.nowhere"))};

    node::LinkRoute route{.Host = way.Host,
                          .Ports = o.Ports,
                          .Relay = o.Relay,
                          .ID = entry.Peer.ID,
                          .Num = entry.Peer.Number};
    auto secure = link->Open(route, node::HostService::Cmd, password, entry.ByNumber);
    if (!secure) return {nullptr, way.Caption, secure.error()};

    const std::string id = (*secure)->Secure().PeerID();
    // The entry's ID may be empty or merely expected; from here on the route carries the proven
    // one.
    route.ID = id;
    std::string addr;
    // A relayed host keeps an empty address, which Title then passes over in favour of the ID.
    if (!way.Relayed) addr = !entry.Addr.empty() ? entry.Addr : entry.Peer.Addr;
    std::string name = entry.Peer.Name;
    // A name that only repeats the address or the formatted number is dropped. Kept, it would hide
    // a number set later by SetNumber, because Title prefers the name.
    if (name == entry.Addr ||
        (entry.Peer.Number != 0 && name == node::FormatNumber(entry.Peer.Number))) {
        name.clear();
    }
    auto c = Conn::make(std::move(route), std::move(addr), id, entry.Peer.Number, std::move(name),
                        password, std::shared_ptr<base::Conn>(std::move(*secure)), o.Times, o.Keys);
    // Replaces the link that make created, so a Stop by whoever supplied this one also reaches
    // reconnections.
    c->cmdLink_ = std::move(link);
    return {std::move(c), way.Caption, std::nullopt};
}

std::unique_ptr<Conn> Conn::make(node::LinkRoute route, std::string addr, std::string id,
                                 std::int64_t number, std::string name, std::string password,
                                 std::shared_ptr<base::Conn> cmd, node::LinkTimes times,
                                 std::shared_ptr<proto::KeyMemory> keys) {
    std::unique_ptr<Conn> c(new Conn(std::move(cmd)));
    c->route_ = std::move(route);
    c->addr_ = std::move(addr);
    c->id_ = std::move(id);
    c->number_ = number;
    c->name_ = std::move(name);
    c->password_ = std::move(password);
    c->times_ = times;
    // Copied here and moved into the link below; the other order would leave keys_ null.
    c->keys_ = keys;
    c->cmdLink_ = std::make_shared<node::Link>(times, std::move(keys));
    return c;
}

Conn::~Conn() {
    Close();
}

std::int64_t Conn::Number() const {
    std::lock_guard lock(infoMu_);
    return number_;
}

std::string Conn::Name() const {
    std::lock_guard lock(infoMu_);
    return name_;
}

void Conn::SetNumber(std::int64_t n) {
    std::lock_guard lock(infoMu_);
    number_ = n;
}

void Conn::SetName(std::string name) {
    std::lock_guard lock(infoMu_);
    name_ = std::move(name);
}

std::string Conn::Title() const {
    node::Peer p;
    {
        std::lock_guard lock(infoMu_);
        p.Number = number_;
        p.Name = name_;
    }
    // Only the name and number need the lock; addr_ and id_ are not changed after make. With no
    // name, number 0 and a relayed route, the title is the ID.
    std::string t = p.Title();
    if (t.empty()) t = addr_;
    if (t.empty()) t = id_;
    return t;
}

node::LinkRoute Conn::dialRoute() const {
    node::LinkRoute r = route_;
    r.ID = id_;
    r.Num = Number();
    return r;
}

base::Result<std::unique_ptr<base::Conn>> Conn::openService(node::Link& link,
                                                            node::HostService service) const {
    // After the first handshake the expected ID is proven, so only the route
    // decides whether the host must ask for a password.
    auto c = link.Open(dialRoute(), service, password_);
    if (!c) return base::Fail(c.error());
    return std::unique_ptr<base::Conn>(std::move(*c));
}

base::Result<std::unique_ptr<base::Conn>> Conn::FilesConn(node::Link& link) const {
    return openService(link, node::HostService::Files);
}

std::function<base::Result<std::unique_ptr<base::Conn>>()> Conn::SoundDialer(
    std::shared_ptr<node::Link> link) const {
    // The route is fixed when the dialer is made, so it does not see a later SetNumber, whereas
    // openService builds the route anew at each call.
    return [route = dialRoute(), password = password_,
            link = std::move(link)]() -> base::Result<std::unique_ptr<base::Conn>> {
        auto c = link->Open(route, node::HostService::Audio, password);
        if (!c) return base::Fail(c.error());
        return std::unique_ptr<base::Conn>(std::move(*c));
    };
}

base::Status Conn::Listen(const std::function<void(const node::Notice&)>& handler) {
    // The shared pointer keeps this connection alive for the reader even if the feed replaces it
    // meanwhile. The loop has no successful end: it leaves only with a read error.
    const std::shared_ptr<base::Conn> c = feed_.Current();
    if (!c) return base::Fail(base::Error("нет соединения").WithTag(base::kClosed));
    base::LineOptions lo;
    lo.maxLine = node::kMaxNoticeLine;
    base::LineReader in(*c, lo);
    for (;;) {
        auto line = in.Next();
        if (!line) return base::Fail(line.error());
        if (auto n = node::DecodeNotice(*line)) handler(*n);
    }
}

void Conn::StopStream() {
    std::shared_ptr<base::Conn> s;
    {
        std::lock_guard lock(streamMu_);
        // Copied under the lock and closed outside it, so streamMu_ is not held during Close.
        s = stream_;
    }
    if (s) s->Close();
}

base::Status Conn::Reconnect() {
    auto c = openService(*cmdLink_, node::HostService::Cmd);
    // Close stops the link: a dial it cut is refused as one while closing.
    if (!c) return base::Fail(cmdLink_->Stopped() ? base::Error("окно закрывается") : c.error());
    return feed_.Replace(std::shared_ptr<base::Conn>(std::move(*c)));
}

void Conn::Close() {
    // The feed goes first, so queued commands get their time to leave before the link is stopped.
    // Stopping the link then cuts a Reconnect that is still dialling.
    feed_.Close();
    cmdLink_->Stop();
}

}  // namespace app
