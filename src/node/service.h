// The shell every host service runs in: what a service does around its own
// protocol, once. It listens (waiting out a busy port), accepts with the
// shared accept policy, takes relay tunnels, tunes TCP, runs the server
// handshake within its time limit, guards each session so that a fault ends
// that session only, prefixes its log lines with the component's name, and
// stops: Stop closes the listener, closes or cancels every connection, direct
// or tunnelled, and waits until each has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/hostenv.h"
#include "node/tasks.h"
#include "proto/listen.h"

namespace node {

// Connections of one service that may be in their handshake at once; a new
// one over this closes the oldest. Unauthenticated peers so hold at most this
// many threads and descriptors per service, however many they open.
inline constexpr std::size_t kMaxHandshakes = 64;

// What makes one service different from another.
struct ServiceSpec {
    // The component's name, the prefix of the shell's log lines ("Пульт").
    std::string Name;
    // The line logged once listening, with the port; empty: the name and
    // " слушает TCP-порт %d".
    std::string ListenLine{};
    // Serves one session over a connection whose handshake is done; relayed
    // as ServeConn was told. Runs on the connection's thread and may throw:
    // the shell's guard turns the fault into this session's error.
    std::function<base::Status(base::Conn& conn, bool relayed)> Session;
    // Tuning of an accepted or tunnelled TCP connection beyond TuneTCP;
    // may be absent.
    std::function<void(base::TcpConn& tcp)> Tune;
    // The handshake's time limit, asked for each connection; absent means
    // proto::kHandshakeTimeout.
    std::function<std::chrono::nanoseconds()> HandshakeLimit;
    // The cap on connections in their handshake.
    std::size_t MaxHandshakes = kMaxHandshakes;
};

// A connection with someone to tell when the host side of its handshake
// failed on it: a relay tunnel reports a refused password to the relay.
class HandshakeWitness {
  public:
    virtual void HandshakeFailed(const base::Error& err) = 0;

  protected:
    ~HandshakeWitness() = default;
};

// Called by a service when the host side of the handshake failed on an
// accepted connection: tells the connection's witness, if it has one.
void NoteHandshakeFailure(base::Conn& conn, const base::Error& err);

// Runs fn; an exception out of it is logged under name and returned as an
// error instead, so that one session's fault ends that session only.
base::Status Guard(std::string_view name, const std::function<base::Status()>& fn);

// One service. ListenAndServe, Serve, ServeConn and ServeSecure may run on
// any threads, at once; Stop makes every one of them return, and runs again
// in the destructor, so the owner's session logic must stay usable until the
// shell is destroyed (declare the shell after what its sessions use).
class Service {
  public:
    // env gives each handshake its credentials; it must outlive the shell.
    Service(HostEnv& env, ServiceSpec spec);
    ~Service() { Stop(); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens on address (TCP over IPv4), waiting out a busy port with
    // pauses, then serves until the listener is closed. No error when Stop
    // ended it, the listen or accept error otherwise.
    base::Status ListenAndServe(std::string_view address, proto::RetryPauses pauses = {});
    // The accept loop: each connection is served by ServeConn on a thread of
    // the service's own. A failed accept is retried after a pause (the
    // accept policy of acceptloop.h). No error once the listener is closed
    // (by Stop), the accept error when the policy gives up; closes the
    // listener either way.
    base::Status Serve(std::unique_ptr<base::TcpListener> listener);
    // Serves one connection from the handshake to its session's end, on the
    // calling thread; relayed is true for relay tunnels. Closes conn. Over
    // the cap of connections in their handshake, the oldest of them is
    // closed.
    base::Status ServeConn(base::Conn& conn, bool relayed) {
        return serveConn(conn, relayed, false);
    }
    // Serves a connection whose handshake is done: the guarded session.
    // Closes conn.
    base::Status ServeSecure(base::Conn& conn, bool relayed);

    // Registers what Stop must do to end one piece of work (close a
    // connection, cancel a wait). Stop runs cancel at most once, and waits
    // until every Hold is gone. A Hold taken once Stop has run is empty and
    // its cancel is never run: the work should not start.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& o) noexcept : svc_(std::exchange(o.svc_, nullptr)), id_(o.id_) {}
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        ~Hold();
        explicit operator bool() const { return svc_ != nullptr; }

      private:
        friend class Service;
        Hold(Service* svc, std::uint64_t id) : svc_(svc), id_(id) {}
        Service* svc_ = nullptr;
        std::uint64_t id_ = 0;
    };
    Hold Track(std::function<void()> cancel);

    const std::string& Name() const { return spec_.Name; }

    // Raises the stop signal, closes the listener, cancels every Hold, joins the
    // service's threads and waits for the connections served on other
    // threads (relay tunnels). Calls that start afterwards return at once.
    void Stop();

  private:
    // ServeConn; tuned: conn came from a tuned listener and has its options.
    base::Status serveConn(base::Conn& conn, bool relayed, bool tuned);
    void release(std::uint64_t id);
    // Enters conn among the connections in their handshake, closing the
    // oldest when the cap is reached; returns its place.
    std::uint64_t admit(base::Conn& conn);
    // Leaves that place; false when conn was closed for being the oldest.
    bool settle(std::uint64_t place);
    base::Error stopped() const;

    HostEnv& env_;
    const ServiceSpec spec_;
    base::Done stop_;

    std::mutex mu_;                 // guards the members below
    std::condition_variable idle_;  // a Hold was released
    bool stopping_ = false;
    base::TcpListener* listener_ = nullptr;
    std::uint64_t nextID_ = 0;
    std::map<std::uint64_t, std::function<void()>> holds_;
    std::map<std::uint64_t, base::Conn*> shaking_;  // in their handshake, oldest first
    TaskGroup tasks_;                               // connection threads
};

}  // namespace node
