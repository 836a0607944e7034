// The host's context: this computer's identity, relay number and recent
// pointer moves, over the settings and catalogue it shares with the viewer
// (SharedEnv), as the program builds them at start-up and hands them to its
// services, handshakes and relay session. Every reader gets it explicitly,
// so two contexts in one process (two hosts in one test) never see each
// other's identity or password.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "node/echoring.h"
#include "node/settings.h"
#include "node/sharedenv.h"
#include "proto/handshake.h"
#include "proto/identity.h"

namespace node {

// Any thread may use a context; it must outlive every service, session and
// relay it was handed to.
class HostEnv {
  public:
    // A context of its own: settings and catalogue shared with nobody.
    HostEnv() : HostEnv(std::make_shared<SharedEnv>()) {}
    // A context over what the process's viewer shares (never null).
    explicit HostEnv(std::shared_ptr<SharedEnv> shared) : shared_(std::move(shared)) {}
    HostEnv(const HostEnv&) = delete;
    HostEnv& operator=(const HostEnv&) = delete;

    // The shared part: the settings file, the catalogue and the relay the
    // settings name, which the host reads there as the viewer's side does.
    const std::shared_ptr<SharedEnv>& Shared() const { return shared_; }
    // The pointer moves viewers commanded, so screen streams do not report
    // them back as the host's own.
    EchoRing RecentMoves;

    // Loads this computer's identity from the settings, or makes and stores a
    // new one, once: later calls give the first call's result. Without a
    // settings file the new key is kept in memory only.
    base::Status EnsureIdentity();
    // Installs an identity made elsewhere (replacing any).
    void SetIdentityForTests(std::shared_ptr<const proto::Identity> id);
    // This computer's identity; null until EnsureIdentity or SetIdentityForTests.
    std::shared_ptr<const proto::Identity> HostIdentity() const;
    // The private key's place in the settings; none without a file.
    proto::KeyStore Keys();
    // What the next handshake needs: the identity and the password as the
    // settings hold them now.
    proto::Credentials Credentials();

    // The settings' name (trimmed), else the host name.
    std::string DisplayName();
    // A password is stored.
    bool PasswordRequired();
    // A password is stored but it or its salt does not decode.
    bool PasswordBroken();

    // This host's number as the relay last gave it; 0 when none. Survives the
    // end of the control session.
    std::int64_t MyNumber() const { return number_.load(); }
    // Stores a number the relay gave (registration or online check).
    void setMyNumber(std::int64_t num) { number_.store(num); }

  private:
    const std::shared_ptr<SharedEnv> shared_;  // never null
    mutable std::mutex mu_;                    // guards the identity and its failure
    std::shared_ptr<const proto::Identity> identity_;
    std::optional<base::Error> identityFailed_;
    std::atomic<std::int64_t> number_{0};
};

}  // namespace node
