/*
 * Dials a host and keeps the result as a HostConn, from which its other services are opened.
 * DialEntry finds the way, directly or through the relay, opens the command connection and puts
 * the ID proven by the handshake into the route. OpenService, Dialer and Reconnect reuse that
 * route and password. Listen reads notices from the feed's current connection, and Reconnect puts
 * a fresh one there. The number and name can change meanwhile, so infoMu_ guards them.
 */
#include "node/dial/hostconn.h"

#include "base/linereader.h"
#include "node/book/peers.h"
#include "node/dial/route.h"
#include "proto/discover.h"

namespace node {

namespace {

// One service's connection to the session's host. After the first handshake
// the expected ID is proven, so only the route decides whether the host must
// ask for a password.
base::Result<std::unique_ptr<base::Conn>> OpenOn(Link& link, const LinkRoute& route,
                                                 HostService service, const std::string& password) {
    auto c = link.Open(route, service, password);
    if (!c) return base::Fail(c.error());
    return std::unique_ptr<base::Conn>(std::move(*c));
}

}  // namespace

std::function<base::Result<std::unique_ptr<base::Conn>>()> DialWhileOpen(
    std::weak_ptr<const HostDialer> dialer, std::shared_ptr<Link> link, HostService service,
    std::string gone) {
    return [dialer = std::move(dialer), link = std::move(link), service,
            gone = std::move(gone)]() -> base::Result<std::unique_ptr<base::Conn>> {
        // The function holds the dialer weakly, so keeping it does not keep the dialer alive. Once
        // locked, held preserves it until this one dial returns; after it is gone, each call fails
        // with the given text.
        const auto held = dialer.lock();
        if (!held) return base::Fail(gone);
        return held->OpenService(*link, service);
    };
}

Dialled DialEntry(ListEntry entry, const std::string& password, const DialOptions& o,
                  std::shared_ptr<Link> link) {
    if (!link) link = std::make_shared<Link>(o.Times, o.Keys);
    // The local network is searched by number only when the entry was not checked before, neither
    // address is known and there is a number to ask for. Otherwise the dial goes ahead without
    // this wait.
    if (!entry.Checked && entry.Addr.empty() && entry.Peer.Addr.empty() && entry.Peer.Number != 0) {
        const std::int64_t n = entry.Peer.Number;
        auto found = o.NumberOnLAN ? o.NumberOnLAN(n)
                                   : proto::DiscoverPeerNumber(std::chrono::seconds(2), n);
        entry = WithLAN(found, std::move(entry));
    }
    // Read at each dial: the settings may have named another relay since.
    const std::string relay = o.Shared ? o.Shared->RelayAddress() : std::string();
    const Route way = RemoteAddress(entry, relay);
    // An empty caption tells the caller that there was no way to try; a dial that was tried and
    // failed returns the way's caption with its error.
    if (!way.Found()) {
        const Translator none;
        return {nullptr, "",
                base::Error(Say(o.Shared ? o.Shared->Translate : none, "main.dial.nowhere",
                                "непонятно, где искать этот компьютер: его нет в локальной сети, "
                                "и неизвестны ни его номер, ни отпечаток ключа"))};
    }

    LinkRoute route{.Host = way.Host,
                    .Ports = o.Ports,
                    .Relay = relay,
                    .ID = entry.Peer.ID,
                    .Num = entry.Peer.Number};
    auto secure = link->Open(route, HostService::Cmd, password, entry.ByNumber);
    if (!secure) return {nullptr, way.Caption, secure.error()};

    const std::string id = (*secure)->Secure().PeerID();
    // The listed ID gives way to the one the handshake proved, so later dials of this HostConn
    // expect exactly this host.
    route.ID = id;
    std::string addr;
    // A relayed host gets no address, even if the entry lists one, so Title cannot show an address
    // that was not used.
    if (!way.Relayed) addr = !entry.Addr.empty() ? entry.Addr : entry.Peer.Addr;
    std::string name = entry.Peer.Name;
    // A name that only repeats the address or the formatted number is dropped, so Name returns
    // empty instead of passing it off as a real name.
    if (name == entry.Addr || (entry.Peer.Number != 0 && name == FormatNumber(entry.Peer.Number))) {
        name.clear();
    }
    // The link moves into the HostConn, so Reconnect dials on the link that made this first
    // connection, and Close can stop it.
    auto c = std::make_unique<HostConn>(HostConn::Key{}, std::move(route), std::move(addr), id,
                                        entry.Peer.Number, std::move(name), password,
                                        std::shared_ptr<base::Conn>(std::move(*secure)), o.Times,
                                        o.Keys, std::move(link));
    return {std::move(c), way.Caption, std::nullopt};
}

HostConn::HostConn(Key, LinkRoute route, std::string addr, std::string id, std::int64_t number,
                   std::string name, std::string password, std::shared_ptr<base::Conn> cmd,
                   LinkTimes times, std::shared_ptr<proto::KeyMemory> keys,
                   std::shared_ptr<Link> cmdLink)
    : route_(std::move(route)),
      addr_(std::move(addr)),
      id_(std::move(id)),
      password_(std::move(password)),
      times_(times),
      keys_(std::move(keys)),
      cmdLink_(std::move(cmdLink)),
      number_(number),
      name_(std::move(name)),
      feed_(std::move(cmd)) {}

HostConn::~HostConn() {
    Close();
}

std::int64_t HostConn::Number() const {
    std::lock_guard lock(infoMu_);
    return number_;
}

std::string HostConn::Name() const {
    std::lock_guard lock(infoMu_);
    return name_;
}

void HostConn::SetNumber(std::int64_t n) {
    std::lock_guard lock(infoMu_);
    number_ = n;
}

void HostConn::SetName(std::string name) {
    std::lock_guard lock(infoMu_);
    name_ = std::move(name);
}

std::string HostConn::Title() const {
    Peer p;
    {
        // Both values are copied under one lock, so the title never pairs an old number with a new
        // name. If they give no title, the address serves, then the ID.
        std::lock_guard lock(infoMu_);
        p.Number = number_;
        p.Name = name_;
    }
    std::string t = p.Title();
    if (t.empty()) t = addr_;
    if (t.empty()) t = id_;
    return t;
}

LinkRoute HostConn::dialRoute() const {
    LinkRoute r = route_;
    r.ID = id_;
    // Number locks infoMu_, so dialRoute must not be called with that lock held.
    r.Num = Number();
    return r;
}

base::Result<std::unique_ptr<base::Conn>> HostConn::OpenService(Link& link,
                                                                HostService service) const {
    return OpenOn(link, dialRoute(), service, password_);
}

std::function<base::Result<std::unique_ptr<base::Conn>>()> HostConn::Dialer(
    std::shared_ptr<Link> link, HostService service) const {
    // Route and password are copied, so the function works without this HostConn, but a later
    // SetNumber does not reach it. OpenService builds the route anew at each call.
    return [route = dialRoute(), password = password_, link = std::move(link), service] {
        return OpenOn(*link, route, service, password);
    };
}

base::Status HostConn::Listen(const std::function<void(const Notice&)>& handler) {
    // The local shared_ptr keeps the connection alive while it is read, even if Reconnect replaces
    // it in the feed. Listen stays with the old one; reading the new one takes another call.
    const std::shared_ptr<base::Conn> c = feed_.Current();
    if (!c) return base::Fail(base::Error("нет соединения").WithTag(base::kClosed));
    base::LineOptions lo;
    lo.maxLine = kMaxNoticeLine;
    base::LineReader in(*c, lo);
    for (;;) {
        auto line = in.Next();
        // The loop has no successful exit: even an orderly end of the stream is returned as an
        // error. Lines that do not decode are skipped.
        if (!line) return base::Fail(line.error());
        if (auto n = DecodeNotice(*line)) handler(*n);
    }
}

base::Status HostConn::Reconnect() {
    auto c = OpenService(*cmdLink_, HostService::Cmd);
    // Close stops the link: a dial it cut is refused as one while closing.
    if (!c) return base::Fail(cmdLink_->Stopped() ? base::Error("окно закрывается") : c.error());
    // Reached only after a successful dial, so a failed one leaves the feed as it was.
    return feed_.Replace(std::shared_ptr<base::Conn>(std::move(*c)));
}

void HostConn::Close() {
    // Both halves are needed: the feed holds the connection Listen reads, while the link may be in
    // the middle of a Reconnect dial. The destructor comes here too, so this can run twice.
    feed_.Close();
    cmdLink_->Stop();
}

}  // namespace node
