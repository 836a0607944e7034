// A private Xvfb server for one test, and a scoped DISPLAY setting.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Starts Xvfb on a display number the server picks itself (-displayfd), so
// parallel tests never race for one; kills and reaps it in the destructor.
class Xvfb {
  public:
    explicit Xvfb(const std::vector<std::string>& extra = {},
                  const std::string& screen = "1920x1080x24");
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
// (lowest free first). For tests that kill their server and start it again on
// the same number: no parallel test's server takes the number in between, so a
// client that reconnects never reaches another test's server.
void StartAboveOthers(std::optional<Xvfb>& server);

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

}  // namespace testing_support
