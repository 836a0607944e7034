// A private D-Bus daemon for one test, and services run on it. The daemon
// listens on a socket in its own folder and lets every client own any name
// and talk to any other, so a test can put a mock of a system service on it
// and hand its address to the program as DBUS_SYSTEM_BUS_ADDRESS or
// DBUS_SESSION_BUS_ADDRESS. Processes are killed and reaped in destructors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace testing_support {

class DbusDaemon {
  public:
    DbusDaemon();
    ~DbusDaemon();
    DbusDaemon(const DbusDaemon&) = delete;
    DbusDaemon& operator=(const DbusDaemon&) = delete;

    // The daemon answers on its socket.
    bool Ok() const { return ok_; }
    // "unix:path=<folder>/bus": the bus address for clients.
    std::string Address() const { return "unix:path=" + dir_.path() + "/bus"; }
    const std::string& Dir() const { return dir_.path(); }

    // Runs `gdbus call` on this bus with args after the address (--dest,
    // --object-path, --method and the method's arguments in gdbus's text
    // form); its output, or nullopt when the call failed.
    std::optional<std::string> Call(const std::vector<std::string>& args) const;
    // True once name has an owner on this bus; waits at most limit.
    bool WaitName(const std::string& name,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Ends the daemon now.
    void Stop();

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A process run with the bus's address in its environment as both
// DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS, its output in
// <daemon folder>/<logName>. Typically python3-dbusmock:
//   BusProcess mock(bus, {"/usr/bin/python3", "-m", "dbusmock", "--system",
//                         "--template", "logind"}, "logind.log");
//   bus.WaitName("org.freedesktop.login1");
// (/usr/bin/python3 sees Debian's python3-dbusmock whatever python3 PATH finds.)
class BusProcess {
  public:
    BusProcess(const DbusDaemon& bus, const std::vector<std::string>& argv,
               const std::string& logName);
    ~BusProcess();
    BusProcess(const BusProcess&) = delete;
    BusProcess& operator=(const BusProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // What the process has written so far.
    std::string Output() const;
    void Stop();

  private:
    std::string log_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
