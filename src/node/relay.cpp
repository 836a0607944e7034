/*
 * Keeps this host registered with a relay and opens a connection back for each tunnel the relay
 * asks for. One thread runs Loop, which waits for an address, a password and an identity, then
 * runs Session until it fails and retries with a growing delay. Session registers, answers a
 * challenge and reads commands, while a second thread sends keep-alives; each tunnel command gets
 * its own thread, which hands its connection to the tunnel function. Messages are single lines of
 * JSON. The control connection is shared through relayControl, and mu_ guards the threads and open
 * connections that Stop must end.
 */
#include "node/relay.h"

#include <algorithm>
#include <system_error>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "node/settings.h"
#include "proto/hooks.h"
#include "proto/identity.h"
#include "proto/kdf.h"
#include "proto/listen.h"
#include "proto/p256.h"
#include "proto/refusal.h"

#ifndef ZM_DEFAULT_RELAY
// A build may define the relay to use when the settings name none.
#define ZM_DEFAULT_RELAY ""
#endif

namespace node {
namespace {

constexpr std::size_t kReadBlock = 4096;

// One number for the whole process, written by the session thread and readable from any thread
// without a lock.
std::atomic<std::int64_t> currentNumber{0};

base::Status ReadTexts(const base::JsonFields& f, std::string_view key,
                       std::vector<std::string>& out) {
    const base::Json* v = f.Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array())
        return base::Fail(base::Errorf("json: field %q is not a list", std::string(key)));
    // Filled aside and moved at the end, so a bad element leaves out as it was, not half filled.
    std::vector<std::string> texts;
    for (const base::Json& item : *v) {
        auto s = base::JsonStr(item, key);
        if (!s) return base::Fail(s.error());
        texts.push_back(std::move(*s));
    }
    out = std::move(texts);
    return {};
}

base::Result<base::Json> ParseObject(std::string_view line) {
    auto j = base::ParseJson(line);
    if (!j) return base::Fail(j.error());
    if (!j->is_object()) return base::Fail("json: message is not an object");
    return j;
}

// Reads one registration reply within limit. A line that does not decode is a
// reply whose "ok" is false.
base::Result<relayReply> ReadReply(base::Conn& conn, RelayLineReader& lines,
                                   std::chrono::nanoseconds limit) {
    // One deadline covers the whole line, however many reads it takes, so a relay sending a byte
    // at a time cannot stretch the wait.
    conn.SetReadDeadline(base::After(limit));
    auto line = lines.ReadLine();
    if (!line) return base::Fail(line.error());
    auto reply = parseRelayReply(*line);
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

// The two codes by which a handshake says that the password was missing or wrong; other failures
// are not reported to the relay.
bool passwordRejected(const proto::Code& code) {
    return code == "no-proof" || code == "bad-password";
}

}  // namespace

// Role and version are always written; the other fields are left out at their empty, zero or false
// value, so a tunnel's hello carries little beyond its role and session.
base::Json ToJson(const relayHello& m) {
    base::Json j = base::Json::object();
    j["role"] = m.Role;
    j["ver"] = m.Ver;
    if (!m.ID.empty()) j["id"] = m.ID;
    if (!m.Name.empty()) j["name"] = m.Name;
    if (m.Auth) j["auth"] = true;
    if (!m.Session.empty()) j["session"] = m.Session;
    if (!m.Key.empty()) j["key"] = base::JsonBytes(m.Key);
    if (m.Num != 0) j["num"] = m.Num;
    if (!m.Service.empty()) j["service"] = m.Service;
    if (!m.IDs.empty()) j["ids"] = m.IDs;
    return j;
}

base::Json ToJson(const relayReply& m) {
    base::Json j = base::Json::object();
    j["ok"] = m.OK;
    if (!m.Error.empty()) j["error"] = m.Error;
    if (!m.Code.empty()) j["code"] = m.Code;
    if (!m.Challenge.empty()) j["challenge"] = base::JsonBytes(m.Challenge);
    if (!m.Key.empty()) j["key"] = base::JsonBytes(m.Key);
    if (m.Num != 0) j["num"] = m.Num;
    if (!m.ID.empty()) j["id"] = m.ID;
    if (!m.Name.empty()) j["name"] = m.Name;
    if (m.Auth) j["auth"] = true;
    return j;
}

base::Json ToJson(const relayProof& m) {
    base::Json j = base::Json::object();
    j["proof"] = base::JsonBytes(m.Proof);
    return j;
}

base::Json ToJson(const relayCommand& m) {
    base::Json j = base::Json::object();
    j["cmd"] = m.Cmd;
    j["session"] = m.Session;
    j["service"] = m.Service;
    return j;
}

base::Json ToJson(const relayAuthFail& m) {
    base::Json j = base::Json::object();
    j["cmd"] = m.Cmd;
    j["session"] = m.Session;
    return j;
}

// Unlike the registration reply, this one writes every field, empty or not, and "pcs" even as an
// empty list.
base::Json ToJson(const relayCheckReply& m) {
    base::Json j = base::Json::object();
    j["ok"] = m.OK;
    j["error"] = m.Error;
    j["code"] = m.Code;
    base::Json pcs = base::Json::array();
    for (const relayCheckPC& pc : m.PCs) {
        base::Json p = base::Json::object();
        p["id"] = pc.ID;
        p["num"] = pc.Num;
        p["name"] = pc.Name;
        p["auth"] = pc.Auth;
        p["online"] = pc.Online;
        pcs.push_back(std::move(p));
    }
    j["pcs"] = std::move(pcs);
    return j;
}

// The fields are read in a chain: after the first failure the rest are skipped and s keeps that
// first error. The other parsers here work the same way.
base::Result<relayHello> parseRelayHello(std::string_view line) {
    auto j = ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayHello m;
    m.Ver = 0;  // a missing "ver" is not version 1
    const base::JsonFields f(*j);
    base::Status s = f.Str("role", m.Role);
    if (s) s = f.Int("ver", m.Ver);
    if (s) s = f.Str("id", m.ID);
    if (s) s = f.Str("name", m.Name);
    if (s) s = f.Bool("auth", m.Auth);
    if (s) s = f.Str("session", m.Session);
    if (s) s = f.Bytes("key", m.Key);
    if (s) s = f.Int("num", m.Num);
    if (s) s = f.Str("service", m.Service);
    if (s) s = ReadTexts(f, "ids", m.IDs);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<relayReply> parseRelayReply(std::string_view line) {
    auto j = ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayReply m;
    const base::JsonFields f(*j);
    base::Status s = f.Bool("ok", m.OK);
    if (s) s = f.Str("error", m.Error);
    if (s) s = f.Str("code", m.Code);
    if (s) s = f.Bytes("challenge", m.Challenge);
    if (s) s = f.Bytes("key", m.Key);
    if (s) s = f.Int("num", m.Num);
    if (s) s = f.Str("id", m.ID);
    if (s) s = f.Str("name", m.Name);
    if (s) s = f.Bool("auth", m.Auth);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<relayProof> parseRelayProof(std::string_view line) {
    auto j = ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayProof m;
    if (auto s = base::JsonFields(*j).Bytes("proof", m.Proof); !s) return base::Fail(s.error());
    return m;
}

base::Result<relayCommand> parseRelayCommand(std::string_view line) {
    auto j = ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayCommand m;
    const base::JsonFields f(*j);
    base::Status s = f.Str("cmd", m.Cmd);
    if (s) s = f.Str("session", m.Session);
    if (s) s = f.Str("service", m.Service);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<relayCheckReply> parseRelayCheckReply(std::string_view line) {
    auto j = ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayCheckReply m;
    const base::JsonFields f(*j);
    base::Status s = f.Bool("ok", m.OK);
    if (s) s = f.Str("error", m.Error);
    if (s) s = f.Str("code", m.Code);
    if (!s) return base::Fail(s.error());
    const base::Json* pcs = f.Find("pcs");
    // No list means no computers and is not an error. One malformed entry, however, fails the
    // whole reply, so a caller never gets a partial list.
    if (pcs == nullptr || pcs->is_null()) return m;
    if (!pcs->is_array()) return base::Fail("json: field \"pcs\" is not a list");
    for (const base::Json& item : *pcs) {
        if (!item.is_object()) return base::Fail("json: an entry of \"pcs\" is not an object");
        relayCheckPC pc;
        const base::JsonFields p(item);
        s = p.Str("id", pc.ID);
        if (s) s = p.Int("num", pc.Num);
        if (s) s = p.Str("name", pc.Name);
        if (s) s = p.Bool("auth", pc.Auth);
        if (s) s = p.Bool("online", pc.Online);
        if (!s) return base::Fail(s.error());
        m.PCs.push_back(std::move(pc));
    }
    return m;
}

// The newline ends the message for the reader at the other end, so each message has to leave
// through here.
std::string relayLine(const base::Json& j) {
    std::string line = base::DumpJson(j);
    line.push_back('\n');
    return line;
}

base::Error relayRefused(std::string_view code, std::string_view text) {
    const base::Error why(text.empty() ? std::string("посредник отказал без объяснения")
                                       : std::string(text));
    // The code is worked out from the relay's own text, not from the substitute used when that
    // text is empty.
    return proto::Refuse(proto::CodeFromRelay(code, text), why);
}

// Returns the next line without its newline. Bytes past it stay in the buffer, so two lines
// arriving in one block are given by two calls with a single read. After a failed read the partial
// line is kept, and a later call carries on from it.
base::Result<std::string> RelayLineReader::ReadLine() {
    std::size_t scanned = pos_;
    for (;;) {
        const std::size_t nl = buf_.find('\n', scanned);
        // Counts the current line only, without its newline, so a line of exactly max_ bytes
        // passes. As this is checked before each read, the buffer stays within max_ plus one
        // block.
        const std::size_t pending = (nl == std::string::npos ? buf_.size() : nl) - pos_;
        if (pending > max_) {
            return base::Fail(base::Errorf("строка от посредника длиннее %d байт", max_));
        }
        if (nl != std::string::npos) {
            std::string line = buf_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
            return line;
        }
        // Drops the lines already returned and moves the partial one to the front. The search then
        // resumes at the new bytes, since the old ones are known to hold no newline.
        buf_.erase(0, pos_);
        pos_ = 0;
        scanned = buf_.size();
        const std::size_t old = buf_.size();
        // Room for a full block is made first and then cut to what arrived: with 100 bytes pending
        // and 30 read, the size goes to 4196 and back to 130.
        buf_.resize(old + kReadBlock);
        auto n = conn_.Read({reinterpret_cast<std::uint8_t*>(buf_.data()) + old, kReadBlock});
        buf_.resize(old + (n ? *n : 0));
        if (!n) return base::Fail(n.error());
    }
}

// Read from the settings at each call, so Loop picks up a changed relay on its next round. A
// setting of blanks alone counts as unset.
std::string RelayAddress() {
    std::string configured = base::TrimSpace(SharedSettings.Get().Relay);
    if (!configured.empty()) return configured;
    return ZM_DEFAULT_RELAY;
}

std::string RelayAddr(std::string_view text) {
    const std::string t = base::TrimSpace(text);
    if (t.empty()) return {};
    // Text that already splits into host and port is used as it stands; a bare host gets the
    // default port.
    if (base::SplitHostPort(t)) return t;
    return base::JoinHostPort(t, kRelayPort);
}

std::int64_t MyNumber() {
    return currentNumber.load();
}

void setMyNumber(std::int64_t num) {
    currentNumber.store(num);
}

void relayControl::set(std::shared_ptr<base::TcpConn> conn) {
    std::lock_guard lock(mu_);
    conn_ = std::move(conn);
}

// Called from the keep-alive thread and open to others, so the mutex is held through the write to
// stop two messages from mixing. The write deadline bounds how long the others, and set, can be
// kept waiting.
base::Status relayControl::tell(const base::Json& msg) {
    std::lock_guard lock(mu_);
    if (!conn_) return base::Fail("связи с посредником нет");
    conn_->SetWriteDeadline(base::After(write_));
    auto r = base::WriteText(*conn_, relayLine(msg));
    // Half a line may have gone out; the relay could not read what follows,
    // so the session ends here and starts afresh.
    if (!r) conn_->Close();
    return r;
}

// The control object is shared because each TunnelConn is handed it as well, to report a failed
// password to the relay.
Relay::Relay(TunnelFunc tunnel, RelayTimes times)
    : tunnel_(std::move(tunnel)),
      times_(times),
      control_(std::make_shared<relayControl>(times.write)) {}

Relay::~Relay() {
    Stop();
}

// Does nothing when the loop already runs or after Stop: a stopped Relay cannot be started again.
void Relay::Start() {
    std::lock_guard lock(mu_);
    if (stopped_ || loop_.joinable()) return;
    loop_ = std::thread([this] { Loop(); });
}

// Must not be called from the loop or a tunnel thread, which would then join itself. A second call
// finds nothing left to join.
void Relay::Stop() {
    std::vector<std::shared_ptr<base::TcpConn>> conns;
    std::thread loop;
    {
        std::lock_guard lock(mu_);
        // Set in the same locked section that collects the connections: one opened later is closed
        // by track, one opened earlier is in the list, so none slips between.
        stopped_ = true;
        for (const auto& weak : open_) {
            if (auto c = weak.lock()) conns.push_back(std::move(c));
        }
        open_.clear();
        loop = std::move(loop_);
    }
    // Wakes the waits in Loop; closing the connections then ends reads and writes under way. A
    // dial in progress is not tracked yet, so the join may have to wait for it to end.
    stop_.Raise();
    for (const auto& c : conns)
        c->Close();
    if (loop.joinable()) loop.join();
    // Comes after the loop is joined, because the loop is what starts tunnels: no new one can
    // appear behind this.
    reapTunnels(true);
}

// Registers a connection so that Stop can close it. On false the connection is closed already and
// the caller just returns.
bool Relay::track(const std::shared_ptr<base::TcpConn>& conn) {
    std::lock_guard lock(mu_);
    if (stopped_) {
        conn->Close();
        return false;
    }
    // The list holds weak pointers, so it keeps no connection alive; expired ones are cleared here
    // so that it does not grow with each tunnel.
    std::erase_if(open_, [](const auto& weak) { return weak.expired(); });
    open_.push_back(conn);
    return true;
}

// Joins finished tunnel threads, or with all every one, waiting for those still running.
void Relay::reapTunnels(bool all) {
    std::list<Task> done;
    {
        std::lock_guard lock(mu_);
        for (auto it = tunnels_.begin(); it != tunnels_.end();) {
            // Taken before the splice, after which it belongs to done and stepping from it would
            // walk the wrong list.
            auto next = std::next(it);
            if (all || it->finished->load()) done.splice(done.end(), tunnels_, it);
            it = next;
        }
    }
    // Joined outside the mutex: a running tunnel may need mu_ in track, and holding it here would
    // deadlock.
    for (Task& t : done)
        t.thread.join();
}

void Relay::Loop() {
    auto backoff = times_.backoff;
    while (!stop_.Raised()) {
        const std::string addr = RelayAddr(RelayAddress());
        if (addr.empty()) {
            stop_.WaitFor(times_.noAddress);
            continue;
        }
        // Asked each round, so a password set while the program runs lets the host register
        // without a restart.
        if (!PasswordRequired()) {
            base::Logf("Посредник: не подключаюсь без пароля — задайте его в настройках");
            stop_.WaitFor(times_.noPassword);
            continue;
        }
        if (!proto::HostIdentity) {
            base::Logf("Посредник: ключ компьютера ещё не создан — жду");
            stop_.WaitFor(times_.noIdentity);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const base::Error err = Session(addr);
        if (stop_.Raised()) return;
        // A session that lasted long enough counts as a recovery, so the next failure starts again
        // from the shortest delay.
        if (std::chrono::steady_clock::now() - start > times_.longSession) {
            backoff = times_.backoff;
        }
        base::Logf("Посредник (%s): %v, повтор через %s", addr, err, base::DurationText(backoff));
        if (stop_.WaitFor(backoff)) return;
        // The limit is tested before doubling, so the delay can pass it once: starting at 5 s with
        // a limit of 60 s, the waits would be 5, 10, 20, 40, 80 and then stay at 80.
        if (backoff < times_.doubleBelow) backoff *= 2;
    }
}

// Runs one registration from dial to disconnect. It has no successful end: it returns the reason
// the session is over, which Loop logs.
base::Error Relay::Session(const std::string& addr) {
    // Holding a reference keeps the same key for the hello and the proof, even if the identity is
    // replaced meanwhile.
    const std::shared_ptr<const proto::Identity> identity = proto::HostIdentity;
    if (!identity) return base::Error("ключ компьютера ещё не создан");
    auto dialed = base::Dial("tcp", addr, times_.dial);
    if (!dialed) return dialed.error();
    const std::shared_ptr<base::TcpConn> conn = std::move(*dialed);
    if (!track(conn)) return base::Error("посредник остановлен");
    struct Closer {
        base::TcpConn& c;
        ~Closer() { c.Close(); }
    } closer{*conn};

    relayHello hello;
    hello.Role = "pc";
    hello.ID = identity->ID;
    hello.Name = DisplayName();
    hello.Auth = PasswordRequired();
    hello.Key = identity->Pub;
    if (auto s = base::WriteText(*conn, relayLine(ToJson(hello))); !s) return s.error();

    // The same reader must serve the replies and the commands: a command that arrives in one block
    // with the reply is already in its buffer, and a new reader would miss it.
    RelayLineReader lines(*conn);
    auto reply = ReadReply(*conn, lines, times_.reply);
    if (!reply) return reply.error();
    if (!reply->OK) return relayRefused(reply->Code, reply->Error);
    // Without a challenge the first reply is the verdict. With one, its OK only means that the
    // relay goes on, and the second reply decides.
    if (!reply->Challenge.empty()) {
        if (auto s = AnswerChallenge(*conn, *reply, *identity); !s) return s.error();
        reply = ReadReply(*conn, lines, times_.reply);
        if (!reply) return reply.error();
        if (!reply->OK) return relayRefused(reply->Code, reply->Error);
    }
    // A reply without a number leaves the previous one in place, and the log line below shows that
    // one.
    if (reply->Num != 0) setMyNumber(reply->Num);
    base::Logf("Посредник %s: зарегистрированы как %q, номер %d (ключ %s)", addr, hello.Name,
               MyNumber(), identity->ID);

    // Published only after registration, so that no keep-alive or report can get in among the
    // handshake's lines.
    control_->set(conn);
    base::Done sessionDone;
    std::thread keeper([this, &sessionDone] { keepAlive(sessionDone); });
    // Runs before closer: stop the keep-alive, then drop the control connection.
    struct Unregister {
        base::Done& done;
        std::thread& keeper;
        relayControl& control;
        ~Unregister() {
            // The keep-alive thread uses sessionDone, a local of this call, so it must be joined
            // before Session returns. A write it has begun ends by its deadline at the latest.
            done.Raise();
            keeper.join();
            control.set(nullptr);
        }
    } unregister{sessionDone, keeper, *control_};

    for (;;) {
        // Renewed for each line, so the session ends when the relay sends no complete line for
        // times_.silence. A line skipped below still counts as a sign of life.
        conn->SetReadDeadline(base::After(times_.silence));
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

// Sends an empty object at each interval. WaitFor gives true once the session is over; a failed
// send has closed the connection, so Session's read fails as well.
void Relay::keepAlive(const base::Done& sessionDone) {
    while (!sessionDone.WaitFor(times_.keepAlive)) {
        if (!tell(base::Json::object())) return;
    }
}

void Relay::startTunnel(const std::string& addr, const relayCommand& cmd) {
    // Takes mu_ itself, so it has to run before the lock below. Reaping here keeps finished
    // threads from piling up during a long session.
    reapTunnels(false);
    std::lock_guard lock(mu_);
    if (stopped_) return;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread t;
    try {
        // Address and command are captured by value, as the thread outlives this call. It is
        // started and listed under one lock, so Stop either prevents it or finds it to join.
        t = std::thread([this, addr, cmd, finished] {
            openTunnel(addr, cmd);
            finished->store(true);
        });
    } catch (const std::system_error& e) {
        // Out of threads: this tunnel fails, the session and the others go on.
        base::Logf("Посредник: встречное соединение не открылось: %s", std::string(e.what()));
        return;
    }
    tunnels_.push_back(Task{std::move(t), std::move(finished)});
}

// Dials the relay again and names the session in the hello, by which the relay can match this
// connection to its command. No reply is awaited: after the hello the stream belongs to the
// service.
void Relay::openTunnel(const std::string& addr, const relayCommand& cmd) {
    auto dialed = base::Dial("tcp", addr, times_.dial);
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
    // Runs on this tunnel's thread, which is not marked finished until the function returns. Stop
    // can still close the connection through the list kept by track.
    tunnel_(cmd.Service, std::make_unique<TunnelConn>(conn, cmd.Session, control_));
}

// Tells the relay about a failed password on a connection that came through it. Direct connections
// are not a TunnelConn and are passed over.
void NoteHandshakeFailure(base::Conn& conn, const base::Error& err) {
    auto* tunnel = dynamic_cast<TunnelConn*>(&conn);
    if (tunnel == nullptr) return;
    if (!passwordRejected(proto::CodeOf(err))) return;
    tunnel->ReportAuthFail();
}

}  // namespace node
