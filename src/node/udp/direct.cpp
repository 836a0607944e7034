/*
 * Opens a direct UDP path to a peer and serves it from one background thread. startDirect turns
 * the peer's texts into addresses, asks PunchMemory whether they failed lately, derives keys,
 * opens a socket and gathers this side's own candidates. It then gives the link to a DirectPath,
 * whose thread punches, records the outcome, makes the stream if one is wanted and dispatches
 * datagrams until a read fails. The thread publishes through ready_ and punched_, while stream_ is
 * guarded by mu_. Order matters: the relay is asked before that thread starts reading the socket,
 * and stream_ is set before ready_.
 */
#include "node/udp/direct.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/log.h"
#include "node/udp/keys.h"

namespace node {

std::string EncodeCandMsgLine(const CandMsg& m) {
    base::Json j = base::Json::object();
    // An empty list is written like an absent one, as null, so the reader meets a single form of
    // "no path".
    if (m.UDP && !m.UDP->empty()) {
        j["udp"] = *m.UDP;
    } else {
        j["udp"] = nullptr;
    }
    return base::DumpJson(j) + "\n";
}

base::Result<CandMsg> DecodeCandMsgForTests(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    CandMsg m;
    const base::JsonFields f(*j);
    // A missing field and a null both leave UDP unset, while [] gives a list that is present but
    // empty.
    if (const base::Json* v = f.Find("udp"); v && !v->is_null()) {
        std::vector<std::string> list;
        if (auto s = f.Texts("udp", list); !s) return base::Fail(s.error());
        m.UDP = std::move(list);
    }
    return m;
}

std::string candidateKey(std::span<const base::SockAddr> addrs) {
    std::set<std::string> ips;
    for (const auto& a : addrs)
        ips.insert(a.Host());
    std::string key;
    for (const auto& ip : ips) {
        if (!key.empty()) key += ' ';
        key += ip;
    }
    return key;
}

bool PunchMemory::punchFailedRecently(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = failed_.find(key);
    if (it == failed_.end()) return false;
    // With the default 120 s, a failure 119 s old still blocks a new punch; at exactly 120 s it is
    // erased and the punch may go ahead.
    if (clock_() - it->second < keep_) return true;
    failed_.erase(it);
    return false;
}

// Example: a punch starts at 100 s, another succeeds at 105 s, and the first gives up at 110 s.
// The success is younger than the start, so the failure is not stored.
void PunchMemory::Failed(const std::string& key, Time started) {
    std::lock_guard lock(mu_);
    const Time now = clock_();
    // A younger success for the same addresses (another request that
    // punched meanwhile) says they can be reached: this failure is stale.
    if (auto it = succeeded_.find(key);
        it != succeeded_.end() && now - it->second < keep_ && it->second > started) {
        return;
    }
    sweep(now);
    failed_[key] = now;
}

void PunchMemory::Succeeded(const std::string& key) {
    std::lock_guard lock(mu_);
    // Dropping the failure lets the next request punch at once; the success time stays for Failed
    // to compare with.
    failed_.erase(key);
    succeeded_[key] = clock_();
}

void PunchMemory::sweep(Time now) {
    for (auto* m : {&failed_, &succeeded_}) {
        std::erase_if(*m, [&](const auto& e) { return now - e.second >= keep_; });
    }
}

DirectPath::DirectPath(std::unique_ptr<UDPLink> link, std::vector<base::SockAddr> peers,
                       std::string key, std::function<void()> feedback, bool wantStream,
                       const DirectOptions& opt)
    : link_(std::move(link)), feedback_(std::move(feedback)), wantStream_(wantStream), opt_(opt) {
    // The thread starts in the constructor body, when the other members are already built. It owns
    // peers and key, since the caller's copies have been moved away.
    task_ = std::thread([this, peers = std::move(peers), key = std::move(key)]() mutable {
        run(std::move(peers), std::move(key));
    });
}

DirectPath::~DirectPath() {
    // Closing comes first because the thread may be blocked in a link read, and the join would
    // otherwise wait for that read to time out.
    Close();
    if (task_.joinable()) task_.join();
}

RelConn* DirectPath::Stream() {
    // Null again once the reader has stopped, even though stream_ itself is kept until the path is
    // destroyed.
    if (!ready_.load()) return nullptr;
    std::lock_guard lock(mu_);
    return stream_.get();
}

void DirectPath::Close() {
    link_->Close();
}

void DirectPath::run(std::vector<base::SockAddr> peers, std::string key) {
    // Taken before the punch, so that Failed can tell a success that came during it from an older
    // one.
    const Time started = opt_.Memory ? opt_.Memory->Now() : Time();
    auto won = Punch(*link_, peers, opt_.Punch, opt_.PunchSteps);
    if (!won) {
        // Recorded before punched_ is raised, so a waiter that retries at once already finds the
        // failure.
        if (opt_.Memory) opt_.Memory->Failed(key, started);
        punched_.Raise();
        base::Logf("Экран: прямой путь не пробился (%v), работаем через прежнее соединение",
                   won.error());
        link_->Close();
        return;
    }
    if (opt_.Memory) opt_.Memory->Succeeded(key);
    if (wantStream_) {
        std::lock_guard lock(mu_);
        stream_ = NewRelConn(*link_, opt_.Stream);
    }
    // Set after stream_ and before punched_: a waiter woken by punched_ must find both the flag
    // and the stream in place.
    ready_.store(true);
    punched_.Raise();
    base::Logf("Прямой путь открыт до %s — трафик пошёл мимо посредника", won->String());
    readFeedback();
    ready_.store(false);
    link_->Close();
}

void DirectPath::readFeedback() {
    RelConn* stream = nullptr;
    {
        std::lock_guard lock(mu_);
        stream = stream_.get();
    }
    for (;;) {
        // Each read gets a fresh deadline, so by default the path ends after 30 s without a
        // datagram.
        auto d = link_->Read(base::After(opt_.Silence));
        if (!d) {
            // Cleared before the stream is closed, so new callers of Stream get null and use their
            // other connection.
            ready_.store(false);
            if (stream) stream->Close();
            return;
        }
        switch (d->Kind) {
            case kUDPData:
            case kUDPAck:
                if (stream) stream->Accept(d->Kind, d->Payload);
                break;
            case kUDPFeedback:
                if (feedback_) feedback_();
                break;
            default:
                // Other kinds, late punch datagrams among them, are dropped, but their arrival
                // still restarts the silence wait.
                break;
        }
    }
}

DirectStart startDirect(std::span<const std::uint8_t> exportSecret,
                        std::span<const std::string> peerTexts, std::string_view relayHost,
                        std::function<void()> feedback, bool wantStream, const DirectOptions& opt) {
    std::vector<base::SockAddr> peers = ParseEndpoints(peerTexts);
    if (peers.empty() || exportSecret.empty()) return {};
    std::string key = candidateKey(peers);
    // Checked before any key or socket is made, so a remembered failure costs no network wait.
    if (opt.Memory && opt.Memory->punchFailedRecently(key)) {
        base::LogLine(
            "Прямой канал: к этим адресам недавно не пробились — идём прежним путём "
            "без новой попытки");
        return {};
    }
    auto keys = DeriveUDPKeys(exportSecret);
    if (!keys) return {};
    // Port 0 lets the system choose; the chosen port goes into every local candidate below.
    auto socket = base::ListenPacket("udp4", "0.0.0.0:0");
    if (!socket) {
        base::Logf("Экран: прямой канал не открылся (%v), остаёмся на прежнем пути",
                   socket.error());
        return {};
    }
    std::vector<std::string> own = LocalEndpoints((*socket)->Port());
    if (!relayHost.empty()) {
        // Asked through the very socket that will punch, because a translator's outside port
        // belongs to that socket. A failure only loses this one candidate.
        auto pub = AskPublicEndpoint(**socket, relayHost, opt.Echo, opt.EchoSteps);
        if (pub) {
            own.push_back(pub->String());
        } else {
            base::Logf(
                "Прямой канал: внешний адрес не узнан у %s (%v), остаются только адреса "
                "локальной сети",
                relayHost, pub.error());
        }
    }
    auto link = NewUDPLink(std::move(*socket), std::move(keys->HostToPeer), keys->HostToPeerSalt,
                           std::move(keys->PeerToHost), keys->PeerToHostSalt);
    DirectStart out;
    out.Path = std::make_unique<DirectPath>(std::move(link), std::move(peers), std::move(key),
                                            std::move(feedback), wantStream, opt);
    if (!own.empty()) out.Own = std::move(own);
    return out;
}

DirectStart StartDirectStream(std::span<const std::uint8_t> exportSecret,
                              std::span<const std::string> peerTexts, std::string_view relayHost,
                              const DirectOptions& opt) {
    return startDirect(exportSecret, peerTexts, relayHost, {}, true, opt);
}

bool WaitForStream(DirectPath* path, std::chrono::nanoseconds limit) {
    if (!path) return false;
    path->WaitPunched(limit);
    // Looks at the state rather than the wait's result: a timeout and a failed punch both leave
    // ready_ false.
    return path->Ready() && path->Stream() != nullptr;
}

}  // namespace node
