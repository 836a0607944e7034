// A private Xvfb server for one test, a network namespace of the test's own for
// one that listens on TCP, and scoped DISPLAY and environment settings.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"

namespace testing_support {

// Starts Xvfb on a display number the server picks itself (-displayfd), so
// parallel tests never race for one; kills and reaps it in the destructor.
class Xvfb {
  public:
    // Where the server's network is: the namespace the program started in
    // (see xvfb.cpp), or the calling thread's, for a server that listens on
    // TCP alone inside a test's own namespace (LoopbackNet).
    enum class Net { Start, Here };

    explicit Xvfb(const std::vector<std::string>& extra = {},
                  const std::string& screen = "1920x1080x24", Net net = Net::Start);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Starts a server on a display number far above the ones -displayfd hands out
// (lowest free first): from the number from on, spread by process. For tests
// that kill their server and start it again on the same number: no parallel
// test's server takes the number in between, so a client that reconnects never
// reaches another test's server. And for tests that want a number that high.
void StartAboveOthers(std::optional<Xvfb>& server, int from = 600);

// The calling thread in a network namespace of its own with only loopback
// up, until the end of the scope: a server started there that listens on TCP
// on every address (Xvfb has no way to listen on loopback alone) is reached
// from this thread and from nowhere else. Needs root.
class LoopbackNet {
  public:
    LoopbackNet();
    ~LoopbackNet();
    bool ok() const { return ok_; }

  private:
    base::Fd back_;  // the namespace to return to
    bool ok_ = false;
};

// Starts a server that listens on TCP alone (as in a container that does
// not share the socket folder), in the calling thread's namespace (a
// LoopbackNet's), on a display number whose local socket no other server
// has: one started without a lock file, or in another namespace, may hold a
// number that -displayfd would hand out again.
void StartTcpOnly(std::optional<Xvfb>& server);

// Sets DISPLAY (or removes it, for nullopt) and restores it at the end.
class DisplayEnv {
  public:
    explicit DisplayEnv(const std::optional<std::string>& value);
    ~DisplayEnv();
    DisplayEnv(const DisplayEnv&) = delete;
    DisplayEnv& operator=(const DisplayEnv&) = delete;

  private:
    std::optional<std::string> old_;
};

// Sets the environment variable name (or removes it, for nullopt) and
// restores it at the end.
class EnvVar {
  public:
    EnvVar(std::string name, const std::optional<std::string>& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes an Xauthority file with one MIT-MAGIC-COOKIE-1 entry that matches
// every display: for Xvfb's -auth (a server that then lets in only clients
// holding the cookie, or ones xhost admits) and for XAUTHORITY of the
// clients it should let in. cookie is 16 bytes. False when it cannot be
// written.
bool WriteCookieFile(const std::string& path, const std::string& cookie);

// One entry of an Xauthority file: its scheme and data.
struct AuthEntry {
    std::string name;
    std::string data;
};

// Writes an Xauthority file of entries in their order, each matching every
// display. False when it cannot be written.
bool WriteAuthFile(const std::string& path, const std::vector<AuthEntry>& entries);

}  // namespace testing_support
