/*
 * Keeps this host registered with the relay and opens a connection back to it for each tunnel it
 * asks for. Loop waits until an address, a password and an identity exist, then runs one Session
 * after another with a growing pause between them. A Session dials, sends its hello, answers a
 * challenge if one comes, then reads commands while a second thread sends keep-alives. Tunnel
 * commands go to threads of their own, which dial the same address and hand the connection to the
 * tunnel function. Stop reaches blocked threads by closing the connections that track recorded.
 */
#include "node/relay/client.h"

#include <algorithm>
#include <system_error>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "base/scopeexit.h"
#include "proto/identity.h"
#include "proto/kdf.h"
#include "proto/listen.h"
#include "proto/p256.h"
#include "proto/refusal.h"

namespace node {
namespace {

// Reads one registration reply within limit. A line that does not decode is a
// reply whose "ok" is false.
base::Result<relayReply> ReadReply(base::Conn& conn, base::LineReader& lines,
                                   std::chrono::nanoseconds limit) {
    conn.SetReadDeadline(base::After(limit));
    auto line = lines.ReadLine();
    if (!line) return base::Fail(line.error());
    auto reply = parseRelayReply(*line);
    // An undecodable line yields a default reply, so Session ends through relayRefused with empty
    // code and text rather than with a parse error.
    return reply ? *reply : relayReply{};
}

// Proves possession of the host key: HMAC-SHA-256, keyed with the ECDH secret
// of the host key and the relay's key, over the challenge as received.
base::Status AnswerChallenge(base::Conn& conn, const relayReply& reply,
                             const proto::Identity& identity) {
    // ECDH with a point off the curve could leak bits of the private key.
    if (!proto::ValidP256Point(reply.Key)) {
        return base::Fail("ключ посредника не читается: это не точка кривой P-256");
    }
    auto secret = identity.Priv.ECDH(reply.Key);
    if (!secret) return base::Fail(secret.error());
    auto proof = proto::HmacSha256(*secret, reply.Challenge);
    if (!proof) return base::Fail(proof.error());
    return base::WriteText(conn, relayLine(ToJson(relayProof{.Proof = std::move(*proof)})));
}

}  // namespace

// The control object is shared because each TunnelConn is given a reference to it and may outlast
// the session that opened the tunnel.
Relay::Relay(HostEnv& env, TunnelFunc tunnel, RelayTimes times)
    : env_(env),
      tunnel_(std::move(tunnel)),
      times_(times),
      control_(std::make_shared<relayControl>(times.Write)) {}

Relay::~Relay() {
    Stop();
}

// Does nothing after Stop or while a loop thread is already held, since assigning over a joinable
// std::thread would terminate the process.
void Relay::Start() {
    std::lock_guard lock(mu_);
    if (stopped_ || loop_.joinable()) return;
    loop_ = std::thread([this] { Loop(); });
}

// Takes what it needs under mu_ and joins after releasing it, because track and startTunnel lock
// mu_ on the threads being joined. Moving loop_ out leaves a later call no loop thread to join.
void Relay::Stop() {
    std::vector<std::shared_ptr<base::TcpConn>> conns;
    std::thread loop;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        for (const auto& weak : open_) {
            if (auto c = weak.lock()) conns.push_back(std::move(c));
        }
        open_.clear();
        loop = std::move(loop_);
    }
    // Raised before the connections close, so that when Session fails because of the close, Loop
    // sees the stop and returns without logging or retrying.
    stop_.Raise();
    for (const auto& c : conns)
        c->Close();
    if (loop.joinable()) loop.join();
    tunnels_.Wait();
}

// Shares mu_ with Stop, so a new connection is either listed before Stop copies the list or finds
// stopped_ set and is closed here. None slips between the two.
bool Relay::track(const std::shared_ptr<base::TcpConn>& conn) {
    std::lock_guard lock(mu_);
    if (stopped_) {
        conn->Close();
        return false;
    }
    // The list holds weak pointers and doesn't keep connections alive; dropping expired ones here
    // stops it growing with every past tunnel.
    std::erase_if(open_, [](const auto& weak) { return weak.expired(); });
    open_.push_back(conn);
    return true;
}

void Relay::Loop() {
    auto backoff = times_.Backoff;
    // Address, password and identity are looked up again on each pass, so a change in settings
    // takes effect at the next attempt without a restart.
    while (!stop_.Raised()) {
        const std::string addr = RelayAddr(env_.Shared()->RelayAddress());
        if (addr.empty()) {
            stop_.WaitFor(times_.NoAddress);
            continue;
        }
        if (!env_.PasswordRequired()) {
            base::Logf("Посредник: не подключаюсь без пароля — задайте его в настройках");
            stop_.WaitFor(times_.NoPassword);
            continue;
        }
        if (!env_.HostIdentity()) {
            base::Logf("Посредник: ключ компьютера ещё не создан — жду");
            stop_.WaitFor(times_.NoIdentity);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const base::Error err = Session(addr);
        if (stop_.Raised()) return;
        // The reset comes before the wait, so a long session that drops is retried after the first
        // pause, whatever the pause had grown to.
        if (std::chrono::steady_clock::now() - start > times_.LongSession) {
            backoff = times_.Backoff;
        }
        base::Logf("Посредник (%s): %v, повтор через %s", addr, err, base::DurationText(backoff));
        if (stop_.WaitFor(backoff)) return;
        // With the default times the pauses run 3, 6, 12, 24, 48 and 96 seconds, then stay at 96,
        // because 48 is still below 60 and 96 is not.
        if (backoff < times_.DoubleBelow) backoff *= 2;
    }
}

base::Error Relay::Session(const std::string& addr) {
    // Holding the pointer keeps this identity alive for the whole session, so the ID, public key
    // and proof all come from the same one.
    const std::shared_ptr<const proto::Identity> identity = env_.HostIdentity();
    if (!identity) return base::Error("ключ компьютера ещё не создан");
    auto dialed = base::Dial("tcp", addr, times_.Dial);
    if (!dialed) return dialed.error();
    const std::shared_ptr<base::TcpConn> conn = std::move(*dialed);
    if (!track(conn)) return base::Error("посредник остановлен");
    base::ScopeExit closer([&conn] { conn->Close(); });

    relayHello hello;
    hello.Role = "pc";
    hello.ID = identity->ID;
    hello.Name = env_.DisplayName();
    hello.Auth = env_.PasswordRequired();
    hello.Key = identity->Pub;
    if (auto s = base::WriteText(*conn, relayLine(ToJson(hello))); !s) return s.error();

    // One reader serves the replies and the later commands, so anything it has buffered past one
    // line is still there for the next.
    base::LineReader lines(*conn, RelayLines());
    auto reply = ReadReply(*conn, lines, times_.Reply);
    if (!reply) return reply.error();
    if (!reply->OK) return relayRefused(reply->Code, reply->Error);
    // Without a challenge the first reply completes the registration; with one, the reply to the
    // proof decides.
    if (!reply->Challenge.empty()) {
        if (auto s = AnswerChallenge(*conn, *reply, *identity); !s) return s.error();
        reply = ReadReply(*conn, lines, times_.Reply);
        if (!reply) return reply.error();
        if (!reply->OK) return relayRefused(reply->Code, reply->Error);
    }
    if (reply->Num != 0) env_.setMyNumber(reply->Num);
    base::Logf("Посредник %s: зарегистрированы как %q, номер %d (ключ %s)", addr, hello.Name,
               env_.MyNumber(), identity->ID);

    // Published only once registration has succeeded, so no keep-alive or tunnel report can land
    // between the hello and the proof.
    control_->set(conn);
    base::Done sessionDone;
    std::thread keeper([this, &sessionDone] { keepAlive(sessionDone); });
    // Runs before closer: stop the keep-alive, then drop the control connection.
    base::ScopeExit unregister([&] {
        sessionDone.Raise();
        keeper.join();
        control_->set(nullptr);
    });

    for (;;) {
        // Renewed before each line, so even a line that is ignored below restarts the silence
        // limit.
        conn->SetReadDeadline(base::After(times_.Silence));
        auto line = lines.ReadLine();
        if (!line) return line.error();
        auto cmd = parseRelayCommand(*line);
        if (!cmd || cmd->Cmd != "tunnel") continue;
        startTunnel(addr, *cmd);
    }
}

base::Status Relay::tell(const base::Json& msg) {
    return control_->tell(msg);
}

void Relay::keepAlive(const base::Done& sessionDone) {
    while (!sessionDone.WaitFor(times_.KeepAlive)) {
        // An empty object is the keep-alive line. A failed write ends just this thread; Session
        // goes on until its own read fails.
        if (!tell(base::Json::object())) return;
    }
}

void Relay::startTunnel(const std::string& addr, const relayCommand& cmd) {
    // Under mu_, so that no tunnel starts once Stop has begun joining them.
    std::lock_guard lock(mu_);
    if (stopped_) return;
    try {
        // The address and command are captured by value, since the caller's copies may be gone
        // before the thread uses them.
        tunnels_.Go([this, addr, cmd] { openTunnel(addr, cmd); });
    } catch (const std::system_error& e) {
        // Out of threads: this tunnel fails, the session and the others go on.
        base::Logf("Посредник: встречное соединение не открылось: %s", std::string(e.what()));
    }
}

void Relay::openTunnel(const std::string& addr, const relayCommand& cmd) {
    auto dialed = base::Dial("tcp", addr, times_.Dial);
    if (!dialed) {
        base::Logf("Посредник: встречное соединение не открылось: %v", dialed.error());
        return;
    }
    const std::shared_ptr<base::TcpConn> conn = std::move(*dialed);
    if (!track(conn)) return;
    relayHello hello;
    hello.Role = "tunnel";
    hello.Session = cmd.Session;
    if (!base::WriteText(*conn, relayLine(ToJson(hello)))) {
        conn->Close();
        return;
    }
    if (!tunnel_) {
        base::Logf("Посредник: соединение для службы %q отдавать некому", cmd.Service);
        conn->Close();
        return;
    }
    proto::TuneTCP(*conn);
    // The service runs on this thread, so the tunnel's task lasts until it returns, and Stop waits
    // for that.
    tunnel_(cmd.Service, std::make_unique<TunnelConn>(conn, cmd.Session, control_));
}

}  // namespace node
