// A relay server for tests, run as a process of its own on 127.0.0.1 (or the
// IPv4 address --listen names, inside a test's network namespace).
//
//   testrelay [--listen IP] [--port N] [--state FILE] [--challenge] [--tunnel-wait MS]
//
// It speaks the relay's side of the line protocol: "pc" registrations (numbers
// kept in the state file, so a restarted relay gives a host its old number),
// "tunnel" halves joined byte for byte to "connect" requests by device ID or
// number, "check" answers, refusals with their codes, and the UDP endpoint
// echo on the same port number.
//
// Standard output carries one event per line ("listening PORT" first; then
// "hello ROLE LINE", "registered ID NUM", "keepalive ID", "authfail SESSION",
// "echo ADDR" for each endpoint echo request,
// ...). Standard input takes control commands, each acknowledged with
// "ok WORD"; the relay exits when standard input ends. See Control below.
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/linereader.h"
#include "base/net.h"
#include "proto/identity.h"
#include "proto/p256.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The longest line the relay's reader is set up to take from a peer.
constexpr std::size_t kMaxLine = 64 * 1024;

// One event line on standard output; lines from many threads never mix.
void Event(const std::string& line) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is usually a pipe here and therefore block buffered; without the flush a
    // waiting test would not see the event in time.
    std::fflush(stdout);
}

std::string Hex(const base::Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        // High half first, so 0x3f becomes "3f".
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

base::Bytes Random(std::size_t n) {
    base::Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// One JSON value per line. There is no lock in here: for a registered host's connection, which
// several threads write to, the caller must hold that host's writeMu.
bool Send(base::Conn& c, const Json& j) {
    return static_cast<bool>(base::WriteText(c, j.dump() + "\n"));
}

Json Refusal(const std::string& code, const std::string& text) {
    Json j;
    j["ok"] = false;
    j["error"] = text;
    j["code"] = code;
    return j;
}

// A missing key, a null and a value of the wrong type all give def, so a malformed request is
// handled like an incomplete one. A "ver" sent as text, for example, reads as 0 in Register and is
// refused there.
template <typename T>
T Field(const Json& j, const char* key, T def) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return def;
    try {
        return it->get<T>();
    } catch (const Json::exception&) {
        return def;
    }
}

// How the relay answers one role; changed by the control commands.
struct Mode {
    // A role without an entry in modes_ uses this default and gets the ordinary answer.
    enum Kind { kNormal, kReply, kSilent } kind = kNormal;
    std::string line;  // kReply: the answer sent as it is
};

// One registered host. Copies are handed between threads, so the connection and its write lock are
// shared pointers: every copy must lock the same mutex, and a copy keeps the connection object
// alive after the host is gone.
struct Pc {
    std::shared_ptr<base::TcpConn> conn;
    std::shared_ptr<std::mutex> writeMu;
    std::string name;
    bool auth = false;
};

// A "connect" waiting for the host's tunnel half.
struct Pending {
    // Guards the fields below. Shutdown takes it while holding the server's mu_, so no thread may
    // ask for mu_ while holding this one.
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<base::TcpConn> tunnel;
    std::string rest;  // bytes the tunnel sent after its hello
    bool cancelled = false;
};

struct Options {
    std::string listen = "127.0.0.1";
    int port = 0;
    std::string state;
    bool challenge = false;
    std::chrono::milliseconds tunnelWait = 10s;
};

// The relay itself. One thread accepts connections, one answers UDP echoes, each TCP connection
// gets its own thread in Serve, and the thread in Run reads the control commands. They meet in the
// maps guarded by mu_: a "connect" thread leaves a Pending under a session name, and the thread
// that receives the matching "tunnel" hands its connection over through it.
class Server {
  public:
    // Both sockets are already bound when they arrive here. The saved numbers are loaded before
    // any thread exists, so no lock is needed for that.
    Server(Options o, std::unique_ptr<base::TcpListener> tcp, std::unique_ptr<base::UdpConn> udp)
        : opt_(std::move(o)), tcp_(std::move(tcp)), udp_(std::move(udp)) {
        LoadState();
    }

    // Serves until standard input ends.
    void Run() {
        std::thread accept([this] { AcceptLoop(); });
        std::thread echo([this] { EchoLoop(); });
        // Tests wait for this line to learn the port, which matters when the system chose it.
        Event("listening " + std::to_string(tcp_->Port()));
        std::string line;
        while (std::getline(std::cin, line))
            Control(line);
        Shutdown();
        // The accept thread has to be finished before threads_ is taken, since it is the one that
        // adds to it.
        accept.join();
        echo.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mu_);
            // Taken out under the lock but joined without it, because the threads being joined may
            // still need mu_ to finish.
            threads.swap(threads_);
        }
        for (auto& t : threads)
            t.join();
    }

  private:
    // Control commands:
    //   reply ROLE JSON    answer every ROLE request with this line
    //   silent ROLE        read ROLE requests and never answer
    //   normal ROLE        back to the ordinary answer
    //   challenge on|off   registrations must prove key possession
    //   ban ID | unban ID  "connect" to ID is refused with "banned"
    //   send JSON          a line to every registered host
    //   flood N            N bytes without a line feed to every registered host
    //   drop               close every registered host's control connection
    void Control(const std::string& line) {
        std::istringstream in(line);
        std::string word, arg;
        in >> word >> arg;
        std::string rest;
        // For "reply connect {...}" the word is "reply", arg is "connect" and the remainder is the
        // JSON with one leading blank, which is removed. Blanks inside the JSON stay as they are.
        std::getline(in, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        {
            // Only the settings are changed under mu_. Sending comes after its release, so a host
            // that reads slowly cannot hold up the other threads through it.
            std::lock_guard lock(mu_);
            if (word == "reply") {
                modes_[arg] = Mode{Mode::kReply, rest};
            } else if (word == "silent") {
                modes_[arg] = Mode{Mode::kSilent, {}};
            } else if (word == "normal") {
                modes_.erase(arg);
            } else if (word == "challenge") {
                opt_.challenge = arg == "on";
            } else if (word == "ban") {
                banned_.insert(arg);
            } else if (word == "unban") {
                banned_.erase(arg);
            }
        }
        if (word == "send") {
            // JSON with a blank in it was split at the first one, so the two pieces are joined
            // again: {"a": 1} arrives as {"a": and 1}.
            ToHosts(arg + (rest.empty() ? "" : " " + rest) + "\n");
        } else if (word == "flood") {
            ToHosts(std::string(std::stoul(arg), 'x'));
        } else if (word == "drop") {
            // Closing is enough: the read loop in Register then ends and removes the host's entry
            // itself.
            for (auto& [id, pc] : Hosts())
                pc.conn->Close();
        }
        // Comes after the command has been carried out, so a test that has read it can rely on the
        // new state. Unknown words are acknowledged as well.
        Event("ok " + word);
    }

    // Returns a copy, so callers can write to or close connections without holding mu_ while hosts
    // come and go.
    std::map<std::string, Pc> Hosts() {
        std::lock_guard lock(mu_);
        return pcs_;
    }

    void ToHosts(const std::string& bytes) {
        for (auto& [id, pc] : Hosts()) {
            // Keeps these bytes from mixing with a "tunnel" command that a Connect thread may be
            // sending to the same host.
            std::lock_guard lock(*pc.writeMu);
            (void)base::WriteText(*pc.conn, bytes);
        }
    }

    void Shutdown() {
        std::vector<std::shared_ptr<base::TcpConn>> conns;
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            // Connections that have already finished yield nothing here, because open_ does not
            // keep them alive.
            for (auto& weak : open_) {
                if (auto c = weak.lock()) conns.push_back(std::move(c));
            }
            for (auto& [session, p] : pending_) {
                std::lock_guard plock(p->mu);
                // Wakes a Connect that would otherwise sit out the rest of its tunnel wait and
                // delay the exit by that much.
                p->cancelled = true;
                p->cv.notify_all();
            }
        }
        // Closing the sockets is what ends AcceptLoop and EchoLoop, and closing the connections
        // ends the reads in the serving threads. Run could not join them otherwise.
        tcp_->Close();
        udp_->Close();
        for (auto& c : conns)
            c->Close();
    }

    void AcceptLoop() {
        for (;;) {
            auto conn = tcp_->Accept();
            if (!conn) return;
            std::shared_ptr<base::TcpConn> c = std::move(*conn);
            std::lock_guard lock(mu_);
            // Checked under the same lock that sets the flag: a connection is either in open_
            // before Shutdown collects them, or dropped here. None can slip between and keep its
            // thread blocked.
            if (stopping_) return;
            open_.push_back(c);
            // The thread holds its own reference, so the connection lives at least as long as
            // Serve runs.
            threads_.emplace_back([this, c] { Serve(c); });
        }
    }

    void EchoLoop() {
        std::uint8_t buf[256];
        for (;;) {
            auto p = udp_->ReadFrom(buf);
            if (!p) {
                // Only a closed socket ends the loop; after any other error the echo goes on with
                // the next packet.
                if (base::Is(p.error(), base::kClosed)) return;
                continue;
            }
            // A request needs 8 bytes of magic and 8 of nonce. Anything shorter or with other
            // magic is ignored without an event.
            if (p->size < 16 || std::string_view(reinterpret_cast<char*>(buf), 8) != "ZLMUDP01") {
                continue;
            }
            Event("echo " + p->from.String());
            // Magic and nonce back, then the sender's address as an
            // IPv4-mapped IPv6 address and its port, big-endian.
            std::uint8_t reply[34] = {};
            // The 34 bytes are laid out as 16 copied from the request, 10 zeros and two 0xff bytes
            // for the mapped prefix, 4 of IPv4 address and 2 of port.
            std::copy(buf, buf + 16, reply);
            // The socket was opened as udp4, so the sender's address has the IPv4 form.
            const auto* sin = reinterpret_cast<const sockaddr_in*>(&p->from.ss);
            reply[26] = 0xff;
            reply[27] = 0xff;
            std::memcpy(reply + 28, &sin->sin_addr, 4);
            const int port = p->from.Port();
            // Port 40000 is 0x9c40 and goes out as 9c, 40. The address above needs no such step,
            // as it is already in network order.
            reply[32] = static_cast<std::uint8_t>(port >> 8);
            reply[33] = static_cast<std::uint8_t>(port & 0xff);
            (void)udp_->WriteTo(reply, p->from);
        }
    }

    void Serve(const std::shared_ptr<base::TcpConn>& c) {
        base::LineReader lines(*c, kMaxLine);
        auto first = lines.ReadLine();
        if (!first) return;
        // Parsing without exceptions: broken input gives a value that is no object, and its role
        // is then reported as "?". An object without a role has an empty one.
        Json hello = Json::parse(*first, nullptr, false);
        const std::string role = hello.is_object() ? Field<std::string>(hello, "role", "") : "?";
        Event("hello " + role + " " + *first);

        // The mode is copied once, at the hello, so a later control command affects new
        // connections and not this one.
        Mode mode;
        {
            std::lock_guard lock(mu_);
            if (auto it = modes_.find(role); it != modes_.end()) mode = it->second;
        }
        if (mode.kind != Mode::kNormal) {
            if (mode.kind == Mode::kReply) (void)base::WriteText(*c, mode.line + "\n");
            // Keeps reading without answering, so the connection stays open until the peer or
            // Shutdown ends it, and a test can see what the peer sends meanwhile.
            while (auto line = lines.ReadLine())
                Event("line " + role + " " + *line);
            Event("closed " + role);
            return;
        }
        if (role == "pc") {
            // Each handler runs on this connection's thread. Register and Connect stay in it for
            // as long as the registration or the piping lasts.
            Register(c, lines, hello);
        } else if (role == "tunnel") {
            JoinTunnel(c, lines, hello);
        } else if (role == "connect") {
            Connect(c, lines, hello);
        } else if (role == "check") {
            Check(*c, hello);
        } else {
            Send(*c, Refusal("unknown-role", "неизвестная роль"));
        }
    }

    void Register(const std::shared_ptr<base::TcpConn>& c, base::LineReader& lines,
                  const Json& hello) {
        const std::string id = Field<std::string>(hello, "id", "");
        const auto key = base::Base64Decode(Field<std::string>(hello, "key", ""));
        if (Field<std::int64_t>(hello, "ver", 0) != 1) {
            Send(*c, Refusal("old-client", "версия протокола не поддерживается"));
            return;
        }
        if (id.empty()) {
            Send(*c, Refusal("bad-request", "не указан идентификатор"));
            return;
        }
        // The id must be the one derived from the key, so a host cannot register an id together
        // with some other key.
        if (!key || !proto::ValidP256Point(*key) || proto::DeviceIDFromPub(*key) != id) {
            Send(*c, Refusal("bad-key", "испорченный ключ"));
            return;
        }
        bool challenge = false;
        {
            // The setting can change at run time, so it is read under mu_. It is copied because
            // the exchange in ProveKey may take 15 seconds, too long to hold the lock.
            std::lock_guard lock(mu_);
            challenge = opt_.challenge;
        }
        if (challenge && !ProveKey(*c, lines, id, *key)) return;

        Pc pc{c, std::make_shared<std::mutex>(), Field<std::string>(hello, "name", ""),
              Field<bool>(hello, "auth", false)};
        // NumberFor locks mu_ itself, so it has to be called before the block below; std::mutex
        // cannot be locked twice by one thread.
        const std::int64_t num = NumberFor(id);
        Json reply;
        reply["ok"] = true;
        reply["num"] = num;
        {
            // Held until the reply is written. Other threads find the host only afterwards, so no
            // "tunnel" command or control line can reach it ahead of the answer to its
            // registration.
            std::lock_guard lock(mu_);
            // A new registration replaces the old one.
            if (auto old = pcs_.find(id); old != pcs_.end()) old->second.conn->Close();
            pcs_[id] = pc;
            std::lock_guard wlock(*pc.writeMu);
            Send(*c, reply);
        }
        Event("registered " + id + " " + std::to_string(num));

        // From here the connection is the host's control line, and the loop runs until it closes.
        // An empty object is the keepalive.
        while (auto line = lines.ReadLine()) {
            Json j = Json::parse(*line, nullptr, false);
            if (j.is_object() && j.empty()) {
                Event("keepalive " + id);
            } else if (j.is_object() && Field<std::string>(j, "cmd", "") == "authfail") {
                Event("authfail " + Field<std::string>(j, "session", ""));
            } else {
                Event("line " + id + " " + *line);
            }
        }
        {
            std::lock_guard lock(mu_);
            // When the same id registered again, the entry already belongs to the newer
            // connection, and this older thread must leave it alone.
            if (auto it = pcs_.find(id); it != pcs_.end() && it->second.conn == c) pcs_.erase(it);
        }
        Event("gone " + id);
    }

    // Checks that the host holds the private half of hostKey. The relay sends a random challenge
    // and a fresh public key; both sides can then derive the same ECDH secret, and the proof must
    // equal the HMAC-SHA256 of the challenge under that secret.
    bool ProveKey(base::TcpConn& c, base::LineReader& lines, const std::string& id,
                  const base::Bytes& hostKey) {
        auto relayKey = proto::P256Key::Generate();
        if (!relayKey) return false;
        const base::Bytes challenge = Random(32);
        Json ask;
        ask["ok"] = true;
        ask["challenge"] = base::Base64Encode(challenge);
        ask["key"] = base::Base64Encode(relayKey->Public());
        if (!Send(c, ask)) return false;
        c.SetReadDeadline(base::After(15s));
        auto line = lines.ReadLine();
        // The limit was for the proof alone. Left in place, it would later cut off the registered
        // host while it waits quietly between keepalives.
        c.SetReadDeadline(base::kNoDeadline);
        if (!line) return false;
        Json j = Json::parse(*line, nullptr, false);
        const auto proof =
            base::Base64Decode(j.is_object() ? Field<std::string>(j, "proof", "") : "");
        auto secret = relayKey->ECDH(hostKey);
        std::uint8_t want[EVP_MAX_MD_SIZE];
        unsigned wantLen = 0;
        // The order matters: both optionals are tested before they are used, and the length before
        // 32 bytes are compared.
        const bool ok = proof && secret && proof->size() == 32 &&
                        HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()),
                             challenge.data(), challenge.size(), want, &wantLen) != nullptr &&
                        wantLen == 32 && CRYPTO_memcmp(want, proof->data(), 32) == 0;
        Event(std::string(ok ? "proof ok " : "proof bad ") + id);
        if (!ok) Send(c, Refusal("no-key-proof", "владение ключом не подтверждено"));
        return ok;
    }

    void JoinTunnel(const std::shared_ptr<base::TcpConn>& c, base::LineReader& lines,
                    const Json& hello) {
        const std::string session = Field<std::string>(hello, "session", "");
        std::shared_ptr<Pending> p;
        {
            // Taking the entry out under the lock lets a session be joined only once; a second
            // "tunnel" with the same name is reported as stray.
            std::lock_guard lock(mu_);
            if (auto it = pending_.find(session); it != pending_.end()) {
                p = it->second;
                pending_.erase(it);
            }
        }
        if (!p) {
            Event("stray-tunnel " + session);
            return;
        }
        std::lock_guard lock(p->mu);
        // This reference keeps the connection open after the current thread returns; from then on
        // the Connect thread uses it.
        p->tunnel = c;
        // The line reader may have read beyond the hello. Pipe reads from the connection directly,
        // so these bytes would be lost unless handed over.
        p->rest = std::string(base::AsText(lines.TakeBuffered()));
        p->cv.notify_all();
    }

    void Connect(const std::shared_ptr<base::TcpConn>& viewer, base::LineReader& lines,
                 const Json& hello) {
        const std::string id = Field<std::string>(hello, "id", "");
        const std::int64_t num = Field<std::int64_t>(hello, "num", 0);
        const std::string service = Field<std::string>(hello, "service", "");
        std::optional<Pc> pc;
        std::string pcID;
        bool banned = false;
        // Eight random bytes give a name of 16 hex digits that ties the two halves together.
        const std::string session = Hex(Random(8));
        auto p = std::make_shared<Pending>();
        {
            std::lock_guard lock(mu_);
            for (auto& [pid, entry] : pcs_) {
                const auto n = numbers_.find(pid);
                // An id takes precedence, and the number is looked at only when the id is empty. A
                // num of 0 means none was given.
                if ((!id.empty() && pid == id) ||
                    (id.empty() && num != 0 && n != numbers_.end() && n->second == num)) {
                    pc = entry;
                    pcID = pid;
                }
            }
            if (stopping_) return;
            banned = pc && banned_.contains(pcID);
            // Entered before the host is told to open its half, so even an immediate "tunnel"
            // finds the session. Banned requests leave nothing behind.
            if (pc && !banned) pending_[session] = p;
        }
        if (banned) {
            Send(*viewer, Refusal("banned", "слишком много неудачных попыток пароля"));
            return;
        }
        if (!pc) {
            Send(*viewer, Refusal("peer-offline", "компьютер не на связи"));
            return;
        }
        Json cmd;
        cmd["cmd"] = "tunnel";
        cmd["session"] = session;
        cmd["service"] = service;
        {
            // Uses the host's write lock because control commands may be writing to the same
            // connection.
            std::lock_guard wlock(*pc->writeMu);
            Send(*pc->conn, cmd);
        }
        std::unique_lock plock(p->mu);
        // Ends when the host's half arrives, when the relay shuts down, or when the time is up.
        // The predicate also covers a half that came before the wait began.
        p->cv.wait_for(plock, opt_.tunnelWait, [&] { return p->tunnel || p->cancelled; });
        std::shared_ptr<base::TcpConn> tunnel = p->tunnel;
        const std::string tunnelRest = p->rest;
        plock.unlock();
        if (!tunnel) {
            std::lock_guard lock(mu_);
            // JoinTunnel removes the entry when a half arrives. Without one it is removed here, so
            // a half that comes after this is reported as stray.
            pending_.erase(session);
        }
        if (!tunnel) {
            Send(*viewer, Refusal("no-tunnel", "компьютер не открыл встречное соединение"));
            return;
        }
        Event("tunnel " + session + " " + service);
        Json ok;
        ok["ok"] = true;
        // Sent before piping begins, so the viewer reads this line ahead of any byte from the
        // host.
        Send(*viewer, ok);
        Pipe(*viewer, std::string(base::AsText(lines.TakeBuffered())), *tunnel, tunnelRest);
        Event("piped " + session);
    }

    // Copies both ways until both directions have ended; an end of stream is
    // passed on as a half close.
    static void Pipe(base::TcpConn& a, const std::string& aRest, base::TcpConn& b,
                     const std::string& bRest) {
        auto copy = [](base::TcpConn& from, const std::string& rest, base::TcpConn& to) {
            // Bytes read early by the line reader go first, which keeps the stream in its original
            // order.
            if (!rest.empty() && !base::WriteText(to, rest)) {
                from.Close();
                to.Close();
                return;
            }
            std::uint8_t buf[16384];
            for (;;) {
                auto n = from.Read(buf);
                if (!n) {
                    // The end of one direction is passed on while the other may still carry data.
                    // On any other error both connections are closed, since the opposite copy
                    // would otherwise stay blocked in its read.
                    if (base::Is(n.error(), base::kEOF)) {
                        to.CloseWriteForTests();
                    } else {
                        from.Close();
                        to.Close();
                    }
                    return;
                }
                if (!to.Write({buf, *n})) {
                    from.Close();
                    to.Close();
                    return;
                }
            }
        };
        // One direction gets a thread and the other runs here. Capturing by reference works
        // because the thread is joined before the function returns.
        std::thread back([&] { copy(b, bRest, a); });
        copy(a, aRest, b);
        back.join();
        a.Close();
        b.Close();
    }

    void Check(base::TcpConn& c, const Json& hello) {
        Json pcs = Json::array();
        {
            std::lock_guard lock(mu_);
            const auto ids = hello.find("ids");
            if (ids != hello.end() && ids->is_array()) {
                for (const Json& v : *ids) {
                    if (!v.is_string()) continue;
                    const std::string id = v.get<std::string>();
                    const auto n = numbers_.find(id);
                    // An id that has no number is left out of the answer. A known host that is not
                    // connected is listed with an empty name and "online" false.
                    if (n == numbers_.end()) continue;
                    const auto pc = pcs_.find(id);
                    Json e;
                    e["id"] = id;
                    e["num"] = n->second;
                    e["name"] = pc != pcs_.end() ? pc->second.name : "";
                    e["auth"] = pc != pcs_.end() && pc->second.auth;
                    e["online"] = pc != pcs_.end();
                    pcs.push_back(std::move(e));
                }
            }
        }
        Json reply;
        reply["ok"] = true;
        reply["error"] = "";
        reply["code"] = "";
        reply["pcs"] = std::move(pcs);
        Send(c, reply);
    }

    // The host's number: the one it had, else a new nine-digit one, kept in
    // the state file.
    std::int64_t NumberFor(const std::string& id) {
        // Held from the lookup to the save, so two hosts registering at once cannot draw the same
        // number.
        std::lock_guard lock(mu_);
        if (auto it = numbers_.find(id); it != numbers_.end()) return it->second;
        std::set<std::int64_t> used;
        for (auto& [k, v] : numbers_)
            used.insert(v);
        std::mt19937_64 rng(std::random_device{}());
        std::int64_t num = 0;
        do {
            // The remainder lies between 0 and 899999999, so the result runs from 100000000 to
            // 999999999 and has nine digits throughout.
            num = 100000000 + static_cast<std::int64_t>(rng() % 900000000);
        } while (used.contains(num));
        numbers_[id] = num;
        SaveState();
        return num;
    }

    void LoadState() {
        if (opt_.state.empty()) return;
        std::ifstream in(opt_.state);
        std::string id;
        std::int64_t num = 0;
        // Each entry is an id and a number separated by white space. A missing file loads nothing,
        // and reading stops at the first pair that does not parse.
        while (in >> id >> num)
            numbers_[id] = num;
    }

    void SaveState() {
        if (opt_.state.empty()) return;
        // The whole file is written anew from numbers_, so the caller must hold mu_.
        std::ofstream out(opt_.state, std::ios::trunc);
        for (auto& [id, num] : numbers_)
            out << id << ' ' << num << '\n';
    }

    // Of these, challenge changes at run time and is accessed under mu_; the other settings stay
    // as they were given.
    Options opt_;
    std::unique_ptr<base::TcpListener> tcp_;
    std::unique_ptr<base::UdpConn> udp_;

    std::mutex mu_;  // guards everything below
    bool stopping_ = false;
    std::map<std::string, Mode> modes_;
    std::set<std::string> banned_;
    std::map<std::string, std::int64_t> numbers_;
    std::map<std::string, Pc> pcs_;
    // By session name; an entry exists while a Connect waits for its other half.
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    std::vector<std::weak_ptr<base::TcpConn>> open_;
    // Threads that have finished stay here too, until Run joins them at the end.
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches none of these branches and is
        // reported as unknown.
        if (a == "--listen" && i + 1 < argc) {
            opt.listen = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            opt.port = std::stoi(argv[++i]);
        } else if (a == "--state" && i + 1 < argc) {
            opt.state = argv[++i];
        } else if (a == "--challenge") {
            opt.challenge = true;
        } else if (a == "--tunnel-wait" && i + 1 < argc) {
            opt.tunnelWait = std::chrono::milliseconds(std::stoi(argv[++i]));
        } else {
            std::cerr << "testrelay: unknown argument " << a << "\n";
            return 2;
        }
    }
    // The TCP and UDP sockets share one port number; with a free port chosen
    // by the system the UDP one may be taken, so try again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // With port 0 each attempt gets a port picked anew. With a fixed one, the 50 attempts at
        // 100 ms give an earlier relay about 5 seconds to release it.
        auto tcp = base::Listen("tcp4", opt.listen + ":" + std::to_string(opt.port));
        if (!tcp) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        auto udp = base::ListenPacket("udp4", opt.listen + ":" + std::to_string((*tcp)->Port()));
        if (!udp) {
            // A different port can be tried straight away, while a fixed one needs time to become
            // free. The TCP listener is closed when this round ends.
            std::this_thread::sleep_for(opt.port == 0 ? 0ms : 100ms);
            continue;
        }
        // Returns once standard input has ended and all threads are joined, so the process then
        // exits normally.
        Server(opt, std::move(*tcp), std::move(*udp)).Run();
        return 0;
    }
    std::cerr << "testrelay: cannot listen\n";
    return 1;
}
