#include "app/conn.h"

#include "base/linereader.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/link.h"
#include "node/route.h"
#include "proto/handshake.h"

namespace app {

namespace {

constexpr int kCmdPort = 8889;
constexpr int kFilesPort = 8891;
constexpr int kSoundPort = 8892;

// Opens the raw connection and runs the viewer's handshake over it; the
// result owns both. A raw connection that was opened is closed on failure.
base::Result<std::unique_ptr<node::LinkConn>> openSecure(const std::string& route,
                                                         const std::string& id, std::int64_t number,
                                                         int port, const std::string& password,
                                                         bool relayFlag, const OpenOptions& open) {
    auto raw = openRaw(route, id, number, port, open);
    if (!raw) return base::Fail(raw.error());
    auto secure = proto::ClientHandshakeVia(**raw, id, password, relayFlag);
    if (!secure) {
        (*raw)->Close();
        return base::Fail(secure.error());
    }
    // Nothing but Close ends it: no link stops it from outside.
    return std::make_unique<node::LinkConn>(std::move(*raw), std::move(*secure),
                                            route == node::kRelayRoute, std::stop_token());
}

}  // namespace

Dialled DialEntry(node::ListEntry entry, const std::string& password, const DialOptions& o) {
    if (!entry.Checked && entry.Addr.empty() && entry.Peer.Addr.empty() && entry.Peer.Number != 0) {
        const std::int64_t n = entry.Peer.Number;
        auto found = o.NumberOnLAN ? o.NumberOnLAN(n)
                                   : proto::DiscoverPeerNumber(std::chrono::seconds(2), n);
        entry = node::WithLAN(found, std::move(entry));
    }
    const node::Route route = node::RemoteAddress(entry, o.Open.Relay);
    if (route.Addr.empty()) return {nullptr, "", base::Error(lang::T("main.dial.nowhere"))};

    const bool relayFlag = route.Addr == node::kRelayRoute || entry.ByNumber;
    auto secure = openSecure(route.Addr, entry.Peer.ID, entry.Peer.Number, kCmdPort, password,
                             relayFlag, o.Open);
    if (!secure) return {nullptr, route.Caption, secure.error()};

    const std::string id = (*secure)->Secure().PeerID();
    std::string addr;
    if (route.Addr != node::kRelayRoute) addr = !entry.Addr.empty() ? entry.Addr : entry.Peer.Addr;
    std::string name = entry.Peer.Name;
    if (name == entry.Addr ||
        (entry.Peer.Number != 0 && name == node::FormatNumber(entry.Peer.Number))) {
        name.clear();
    }
    auto c = Conn::make(route.Addr, std::move(addr), id, entry.Peer.Number, std::move(name),
                        password, std::shared_ptr<base::Conn>(std::move(*secure)), o.Open);
    return {std::move(c), route.Caption, std::nullopt};
}

std::unique_ptr<Conn> Conn::make(std::string route, std::string addr, std::string id,
                                 std::int64_t number, std::string name, std::string password,
                                 std::shared_ptr<base::Conn> cmd, OpenOptions open) {
    std::unique_ptr<Conn> c(new Conn(std::move(cmd)));
    c->route_ = std::move(route);
    c->addr_ = std::move(addr);
    c->id_ = std::move(id);
    c->number_ = number;
    c->name_ = std::move(name);
    c->password_ = std::move(password);
    c->open_ = std::move(open);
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
    std::string t = p.Title();
    if (t.empty()) t = addr_;
    if (t.empty()) t = id_;
    return t;
}

base::Result<std::unique_ptr<base::Conn>> Conn::openService(int port) const {
    // After the first handshake the expected ID is proven, so only the route
    // decides whether the host must ask for a password.
    auto c = openSecure(route_, id_, Number(), port, password_, route_ == node::kRelayRoute, open_);
    if (!c) return base::Fail(c.error());
    return std::unique_ptr<base::Conn>(std::move(*c));
}

base::Result<std::unique_ptr<base::Conn>> Conn::FilesConn() const {
    return openService(kFilesPort);
}

std::function<base::Result<std::unique_ptr<base::Conn>>()> Conn::SoundDialer() const {
    OpenOptions open = open_;
    // The Conn's link ends with the Conn; a dialler that outlives it dials
    // on its own.
    open.Link = nullptr;
    return [route = route_, id = id_, number = Number(), password = password_,
            open]() -> base::Result<std::unique_ptr<base::Conn>> {
        auto c =
            openSecure(route, id, number, kSoundPort, password, route == node::kRelayRoute, open);
        if (!c) return base::Fail(c.error());
        return std::unique_ptr<base::Conn>(std::move(*c));
    };
}

base::Status Conn::Listen(const std::function<void(const node::Notice&)>& handler) {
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
        s = stream_;
    }
    if (s) s->Close();
}

base::Status Conn::Reconnect() {
    auto c = openService(kCmdPort);
    if (!c) return base::Fail(c.error());
    return feed_.Replace(std::shared_ptr<base::Conn>(std::move(*c)));
}

void Conn::Close() {
    feed_.Close();
}

}  // namespace app
