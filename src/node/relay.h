// The relay line protocol and the host's control session with the relay.
//
// The relay server gives a registered host a nine-digit number, tells it when
// a viewer wants one of its services, and joins the viewer's connection to a
// connection the host opens back (a tunnel). Every message in both directions
// is one compact JSON object and a line feed; a key whose value is empty is
// left out where the format says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/done.h"
#include "base/error.h"
#include "base/json.h"
#include "base/net.h"
#include "node/relayconn.h"

namespace node {

inline constexpr int kRelayPort = 8890;
inline constexpr std::int64_t kRelayVersion = 1;
// The longest line accepted from the relay. Real lines are a few hundred
// bytes; the cap keeps a broken or hostile relay from making us buffer
// without bound.
inline constexpr std::size_t kMaxRelayLine = 64 * 1024;

// The first line on every connection to the relay.
struct relayHello {
    std::string Role;  // "pc", "tunnel", "connect" or "check"
    std::int64_t Ver = kRelayVersion;
    std::string ID;                // "pc": own device ID; "connect": the wanted host's
    std::string Name;              // "pc"
    bool Auth = false;             // "pc": a host password is stored
    std::string Session;           // "tunnel"
    base::Bytes Key;               // "pc": own public key
    std::int64_t Num = 0;          // "connect"
    std::string Service;           // "connect": the channel name
    std::vector<std::string> IDs;  // "check"
};

// The relay's answer to "pc" and "connect".
struct relayReply {
    bool OK = false;
    std::string Error;
    std::string Code;
    base::Bytes Challenge;  // registration: bytes to prove key possession over
    base::Bytes Key;        // registration: the relay's P-256 point
    std::int64_t Num = 0;   // registration: the number given to this host
    std::string ID;         // carried but not read by this system
    std::string Name;
    bool Auth = false;
};

struct relayProof {
    base::Bytes Proof;
};

// A line from the relay on the control connection.
struct relayCommand {
    std::string Cmd;
    std::string Session;
    std::string Service;
};

struct relayAuthFail {
    std::string Cmd = "authfail";
    std::string Session;
};

struct relayCheckPC {
    std::string ID;
    std::int64_t Num = 0;
    std::string Name;
    bool Auth = false;
    bool Online = false;
};

struct relayCheckReply {
    bool OK = false;
    std::string Error;
    std::string Code;
    std::vector<relayCheckPC> PCs;
};

base::Json ToJson(const relayHello& m);
base::Json ToJson(const relayReply& m);
base::Json ToJson(const relayProof& m);
base::Json ToJson(const relayCommand& m);
base::Json ToJson(const relayAuthFail& m);
base::Json ToJson(const relayCheckReply& m);

// Reading fails on a line that is not a JSON object, a value of the wrong type
// or a byte field that is not base64. Unknown keys are ignored.
base::Result<relayHello> parseRelayHello(std::string_view line);
base::Result<relayReply> parseRelayReply(std::string_view line);
base::Result<relayProof> parseRelayProof(std::string_view line);
base::Result<relayCommand> parseRelayCommand(std::string_view line);
base::Result<relayCheckReply> parseRelayCheckReply(std::string_view line);

// The message as it goes on the wire: compact JSON and one LF.
std::string relayLine(const base::Json& j);

// The error for every "ok": false answer: a refusal carrying the relay code
// mapped from code and text, whose message is the relay's text (or a fixed
// one when the relay gave none).
base::Error relayRefused(std::string_view code, std::string_view text);

// Reads LF-terminated lines from a connection in blocks of 4096 bytes. It may
// hold bytes beyond the line it returns, so it owns the reading side of the
// connection. The caller sets the connection's deadlines.
class RelayLineReader {
  public:
    explicit RelayLineReader(base::Conn& conn, std::size_t maxLine = kMaxRelayLine)
        : conn_(conn), max_(maxLine) {}

    // The next line without its LF. The connection's error as it is; a line
    // longer than the cap fails without reading further.
    base::Result<std::string> ReadLine();

  private:
    base::Conn& conn_;
    std::size_t max_;
    std::string buf_;
    std::size_t pos_ = 0;  // first byte not yet returned
};

// The relay the settings name (trimmed), else the one built in (may be empty).
std::string RelayAddress();

// A dialable address for a relay text: empty stays empty, host:port stays as
// it is, anything else gets port 8890 (an IPv6 literal in square brackets).
std::string RelayAddr(std::string_view text);

// This host's number as the relay last gave it; 0 when none. Survives the end
// of the control session.
std::int64_t MyNumber();
// Stores a number the relay gave (registration or online check).
void setMyNumber(std::int64_t num);

// Waiting times of the relay client. The defaults are the ones to run with;
// tests shorten them.
struct RelayTimes {
    using Dur = std::chrono::nanoseconds;
    using S = std::chrono::seconds;

    Dur dial = S(10);         // connect time-out, control and tunnels
    Dur reply = S(15);        // each registration reply
    Dur keepAlive = S(30);    // keep-alive period
    Dur silence = S(180);     // no line from the relay for this long ends the session
    Dur write = S(10);        // write deadline on the control connection
    Dur backoff = S(3);       // first pause after a failed session
    Dur doubleBelow = S(60);  // the pause doubles while below this
    Dur longSession = S(60);  // a session longer than this resets the pause
    Dur noAddress = S(10);    // pause while no relay is known
    Dur noPassword = S(30);   // pause while no password is stored
    Dur noIdentity = S(5);    // pause while the identity is missing
};

// The control connection as the session, its keep-alive and the tunnels'
// failure reports share it: every line goes out under one mutex, so lines
// never interleave.
class relayControl {
  public:
    explicit relayControl(std::chrono::nanoseconds writeTimeout) : write_(writeTimeout) {}

    // Installs the control connection, or clears it with null.
    void set(std::shared_ptr<base::TcpConn> conn);
    // Writes msg as one line within the write time-out; fails with
    // "связи с посредником нет" while there is no control connection.
    base::Status tell(const base::Json& msg);

  private:
    std::mutex mu_;
    std::shared_ptr<base::TcpConn> conn_;
    std::chrono::nanoseconds write_;
};

// The host's relay client: registers with the relay, keeps the registration
// alive, and hands every relayed connection to Tunnel.
//
// Loop runs on one thread (the caller's, or the one Start makes); the session
// adds a keep-alive thread, and each tunnel runs its service on a thread of
// its own. Stop (also run by the destructor) ends the loop, closes the open
// tunnels and joins every thread the relay started.
class Relay {
  public:
    // Receives each relayed connection with its channel name and serves it on
    // the calling thread; the service owns the connection.
    using TunnelFunc = std::function<void(const std::string& service, std::unique_ptr<TunnelConn>)>;

    explicit Relay(TunnelFunc tunnel = {}, RelayTimes times = {});
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Keeps the control session up until Stop.
    void Loop();
    // Runs Loop on a thread the relay owns.
    void Start();
    // Ends the loop and every tunnel, and joins their threads. A dial in
    // progress finishes first (at most the dial time-out). Not to be called
    // from a tunnel's service, whose thread it joins.
    void Stop();

    // One control session with the relay at addr, from dialling until the
    // connection fails; returns only with the error that ended it.
    base::Error Session(const std::string& addr);

    // Writes one line on the control connection; fails when there is none.
    base::Status tell(const base::Json& msg);

  private:
    void openTunnel(const std::string& addr, const relayCommand& cmd);
    void startTunnel(const std::string& addr, const relayCommand& cmd);
    void keepAlive(const base::Done& sessionDone);
    // Tracks the connection of a session or tunnel so Stop can close it;
    // false (and the connection closed) once Stop has run.
    bool track(const std::shared_ptr<base::TcpConn>& conn);
    void reapTunnels(bool all);

    TunnelFunc tunnel_;
    RelayTimes times_;
    std::shared_ptr<relayControl> control_;
    base::Done stop_;

    std::mutex mu_;  // guards the members below
    bool stopped_ = false;
    std::vector<std::weak_ptr<base::TcpConn>> open_;
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Task> tunnels_;
    std::thread loop_;
};

// Called by a service when the host side of the handshake failed on an
// accepted connection: on a relay tunnel, a failed or missing password proof
// is reported to the relay, once per tunnel.
void NoteHandshakeFailure(base::Conn& conn, const base::Error& err);

}  // namespace node
