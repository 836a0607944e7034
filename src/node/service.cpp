/*
 * Carries a connection from accept through handshake to a guarded session, and ends all of them on
 * Stop. Serve hands accepted connections to serveConn, which takes a place among the running
 * handshakes, performs its own and passes the secured connection to ServeSecure. Both register a
 * cancel through Track and keep the Hold until they return. Stop runs those cancels and then waits
 * for the Holds to go, with mu_ deciding whether a piece of work started before or after it.
 */
#include "node/service.h"

#include <exception>

#include "base/log.h"
#include "node/acceptloop.h"
#include "proto/handshake.h"

namespace node {

// A standard exception is answered inside its own handler; anything else thrown falls through to
// the common ending below, with a fixed text because it carries no message to show.
base::Status Guard(std::string_view name, const std::function<base::Status()>& fn) {
    const char* what = "неизвестная ошибка";
    try {
        return fn();
    } catch (const std::exception& e) {
        base::Logf("%s: сбой обработчика (%v)", name, e.what());
        return base::Fail(base::Errorf("сбой обработчика: %v", e.what()));
    } catch (...) {
    }
    base::Logf("%s: сбой обработчика (%v)", name, what);
    return base::Fail(base::Errorf("сбой обработчика: %v", what));
}

Service::Service(HostEnv& env, ServiceSpec spec) : env_(env), spec_(std::move(spec)) {}

Service::Hold::~Hold() {
    if (svc_ != nullptr) svc_->release(id_);
}

// The stopping_ check and the registration share one lock, so work is either in holds_ when Stop
// walks it or gets an empty Hold; none slips between.
Service::Hold Service::Track(std::function<void()> cancel) {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    const std::uint64_t id = ++nextID_;
    holds_.emplace(id, std::move(cancel));
    return Hold(this, id);
}

// Waits for mu_, under which Stop runs the cancels. Once a Hold's destructor returns, its cancel
// is neither running nor going to run, so it may capture a reference to a connection that outlives
// the Hold.
void Service::release(std::uint64_t id) {
    std::lock_guard lock(mu_);
    holds_.erase(id);
    // Notified under the lock: once Stop sees no hold left it may destroy
    // the service, so nothing here may touch it after the unlock.
    idle_.notify_all();
}

// Places come from a rising counter and the map is ordered by them, so begin() is the oldest. With
// a cap of 64 and 64 handshakes running, the next arrival closes one and the count stays at 64.
// The empty check ends the loop even for a cap of 0.
std::uint64_t Service::admit(base::Conn& conn) {
    std::lock_guard lock(mu_);
    while (!shaking_.empty() && shaking_.size() >= spec_.MaxHandshakes) {
        shaking_.begin()->second->Close();
        shaking_.erase(shaking_.begin());
    }
    const std::uint64_t place = ++nextID_;
    shaking_.emplace(place, &conn);
    return place;
}

// admit erases the entry of a connection it closes, so finding nothing to erase here means this
// one was pushed out.
bool Service::settle(std::uint64_t place) {
    std::lock_guard lock(mu_);
    return shaking_.erase(place) > 0;
}

// The kClosed tag lets callers tell a stopping service from a real failure.
base::Error Service::stopped() const {
    return base::Errorf("%s: служба останавливается", spec_.Name).WithTag(base::kClosed);
}

base::Status Service::ListenAndServe(std::string_view address, proto::RetryPauses pauses) {
    auto ln = proto::ListenRetry("tcp4", address, spec_.Name, stop_, pauses);
    if (!ln) {
        // A stop raised during the wait for the port is an ordinary end, not a listen error.
        if (stop_.Raised()) return {};
        return base::Fail(ln.error());
    }
    if (spec_.ListenLine.empty()) {
        base::Logf("%s слушает TCP-порт %d", spec_.Name, (*ln)->Port());
    } else {
        base::Logf(spec_.ListenLine, (*ln)->Port());
    }
    return Serve(std::move(*ln));
}

base::Status Service::Serve(std::unique_ptr<base::TcpListener> ln) {
    {
        std::lock_guard lock(mu_);
        // Checked under the same lock that publishes listener_: either Stop finds the listener and
        // closes it, or this sees stopping_ and never starts accepting.
        if (stopping_) {
            ln->Close();
            return {};
        }
        listener_ = ln.get();
    }
    proto::TuneListener(*ln);
    base::Status result = AcceptEach(*ln, tasks_, spec_.Name, stop_,
                                     [this](const std::shared_ptr<base::TcpConn>& conn) {
                                         (void)serveConn(*conn, false, true);
                                     });
    {
        std::lock_guard lock(mu_);
        // Cleared before the listener is destroyed on return, so a later Stop cannot reach a
        // dangling pointer.
        listener_ = nullptr;
    }
    ln->Close();
    return result;
}

void NoteHandshakeFailure(base::Conn& conn, const base::Error& err) {
    // A cast sideways: HandshakeWitness is not derived from Conn, so only the object's real type
    // can tell whether it has both.
    if (auto* witness = dynamic_cast<HandshakeWitness*>(&conn); witness != nullptr)
        witness->HandshakeFailed(err);
}

base::Status Service::serveConn(base::Conn& conn, bool relayed, bool tuned) {
    Hold hold = Track([&conn] { conn.Close(); });
    if (!hold) {
        conn.Close();
        return base::Fail(stopped());
    }
    if (!tuned) proto::TuneTCP(conn);
    if (base::TcpConn* tcp = proto::TCPConnOf(conn); tcp != nullptr && spec_.Tune) spec_.Tune(*tcp);

    const auto limit = spec_.HandshakeLimit ? spec_.HandshakeLimit() : proto::kHandshakeTimeout;
    const std::uint64_t place = admit(conn);
    auto secure = proto::ServerHandshake(conn, relayed, env_.Credentials(), limit);
    // The place is given up whatever the outcome, before the result is looked at; in the failure
    // branch kept only chooses which line is logged.
    const bool kept = settle(place);
    if (!secure) {
        if (kept) {
            base::Logf("%s: рукопожатие с %s не состоялось: %v", spec_.Name, conn.RemoteAddr(),
                       secure.error());
        } else {
            base::Logf(
                "%s: рукопожатие с %s закрыто: рукопожатий в ходу больше %d, это самое давнее",
                spec_.Name, conn.RemoteAddr(), spec_.MaxHandshakes);
        }
        NoteHandshakeFailure(conn, secure.error());
        conn.Close();
        return base::Fail(secure.error());
    }
    auto st = ServeSecure(**secure, relayed);
    conn.Close();
    return st;
}

base::Status Service::ServeSecure(base::Conn& conn, bool relayed) {
    // A second Hold beside serveConn's, this one on the secured connection; it also covers callers
    // that come here directly with a finished handshake.
    Hold hold = Track([&conn] { conn.Close(); });
    if (!hold) {
        conn.Close();
        return base::Fail(stopped());
    }
    auto st = Guard(spec_.Name, [&] { return spec_.Session(conn, relayed); });
    conn.Close();
    return st;
}

// Must not be called from a session's own thread: it would wait for a Hold that the same thread
// still keeps. A repeated call skips the cancels but waits just the same.
void Service::Stop() {
    stop_.Raise();
    {
        std::lock_guard lock(mu_);
        if (!stopping_) {
            stopping_ = true;
            if (listener_ != nullptr) listener_->Close();
            // The cancels run with mu_ held, so a cancel must not call Track or release a Hold:
            // the mutex is not recursive.
            for (auto& [id, cancel] : holds_)
                cancel();
        }
    }
    tasks_.Wait();
    // Connections served on other threads (relay tunnels) end on their own
    // once closed; wait for them too.
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return holds_.empty(); });
}

}  // namespace node
