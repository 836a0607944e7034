// Host mode as the program runs it: the start-up steps (another host on the
// command port, the identity, the log, what is open and what is missing),
// the services on the X11 back-ends with the power announcer, and the first
// listener's end, after which everything else keeps serving.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/host/hostmode.h"
#include "app/host/syspower.h"
#include "base/error.h"
#include "base/timers.h"
#include "node/clip/board.h"
#include "node/hostenv.h"
#include "node/platform/platform.h"
#include "node/services.h"

namespace app {

struct ServeDeps {
    ServeAddrs Addrs;
    // The clipboard shared with the remote-control windows; null: none.
    std::shared_ptr<node::Board> Board;
    // The timer of the clipboard's folder removals, the process's; null:
    // host mode's own.
    std::shared_ptr<base::Timers> ClipRemovals;
    // The native power watch: started once host mode serves, told after
    // each announcement. Empty: none.
    std::function<void()> ObservePower;
    std::function<void()> PowerTold;
    // Where the native watch's events go; must outlive the server. Null: a
    // place of the server's own, which nothing reports to.
    PowerEvents* Power = nullptr;
    // What the start's look at the display found; empty: host mode's opening
    // asks the X server again.
    std::optional<node::DisplayReach> Reach;
    // The port whose holder is another host on this computer; 0: not asked.
    int HeldPort = node::PortOf(node::HostService::Cmd);
};

// Who holds TCP port (IPv4, all addresses): ("установленная служба" when the
// login service is installed, else "другой запущенный Zelmoran", true), or
// ("", false) when this process could listen there.
std::pair<std::string, bool> whoHoldsPort(int port);

// Sends every log line to standard error and the log file, unless this
// process is the login service or its output already goes to the file. Once
// per process.
void serveLog();

// Logs each missing permission, as the platform's look at the display finds
// them; unless hidden, asks for it too.
void announcePerms(node::Platform& platform, bool hidden);

class Server {
  public:
    // Host mode runs on env and platform, which must outlive the server.
    Server(node::HostEnv& env, node::Platform& platform, ServeDeps deps);
    // Stops what runs; a thread still in serve must have returned first.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Host mode until its first listener ends: that listener's result. An
    // error at once when it cannot start (started() then stays false).
    base::Status serve(bool hidden);
    // serve when nobody holds the command port, else a log line: this
    // process then works as a viewer only. Logs how host mode ended.
    void serveAlongside(bool hidden);
    bool startedForTests() const;

    // For the end of the process: the announcer is cut off, then every
    // service stopped in order (held keys and buttons released). A serve
    // that has not yet started returns at once and starts nothing.
    void Stop();

  private:
    node::HostEnv& env_;
    node::Platform& platform_;
    ServeDeps deps_;
    mutable std::mutex mu_;
    bool stopped_ = false;
    std::unique_ptr<HostMode> host_;
    PowerEvents ownEvents_;
    PowerEvents& events_;  // deps_.Power, else ownEvents_
    std::shared_ptr<SysPower> power_;
};

}  // namespace app
