/*
 * Brings host mode up in a fixed order: port check, identity, back-ends, log, start-up lines,
 * permissions, then the blocking run. serve works on its caller's thread while Stop may come from
 * another; they meet under mu_ through stopped_ and host_. Whichever takes the lock first decides:
 * after an earlier Stop, serve runs nothing, while a later one finds the stored host and ends it.
 */
#include "app/host/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/host/startlines.h"
#include "app/output.h"
#include "base/log.h"
#include "base/net.h"
#include "desk/launchagent.h"
#include "desk/paths.h"
#include "desk/permissions.h"

namespace app {

std::pair<std::string, bool> whoHoldsPort(int port) {
    // Listening is the test, so a failure of any kind counts as held. The probe is closed before
    // returning, which leaves the port free for the command listener.
    auto l = base::Listen("tcp4", base::JoinHostPort("", port));
    if (l) {
        (*l)->Close();
        return {"", false};
    }
    return {desk::launchAgent{}.Installed() ? "установленная служба" : "другой запущенный Zelmoran",
            true};
}

void serveLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Returning here also uses up the once flag: later calls do not look again.
        if (desk::launchAgent{}.Supervised() || loggingToFile()) return;
        const std::string path = desk::LogPath();
        // Open for the life of the process: the sink writes to it to the end.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            base::Logf("Журнал %s не открылся (%s) — пишем только в терминал", path,
                       std::string(std::strerror(errno)));
            return;
        }
        base::SetLogSink([err = base::FdSink(2), file = base::FdSink(fd)](std::string_view line) {
            err(line);
            file(line);
        });
        base::Logf("Журнал: %s", path);
    });
}

void announcePerms(node::Platform& platform, bool hidden) {
    const desk::tcc t;
    for (const desk::Permission& p :
         t.Missing(platform.ProbeDisplay({.Limit = t.ProbeLimit}).Access())) {
        base::Logf("Не выдано разрешение «%s». %s", p.Title, p.Fix);
        if (hidden) continue;
        // A failed request is only logged, and the loop goes on to the next permission.
        if (auto r = t.Request(p); !r) {
            base::Logf("Запрос разрешения «%s» не вышел: %v", p.Title, r.error());
        }
    }
}

// Members initialize in declaration order, so deps_ and ownEvents_ exist before events_ binds to
// one of them. The choice must read deps_, since deps has already been moved from.
Server::Server(node::HostEnv& env, node::Platform& platform, ServeDeps deps)
    : env_(env),
      platform_(platform),
      deps_(std::move(deps)),
      events_(deps_.Power != nullptr ? *deps_.Power : ownEvents_) {}

Server::~Server() {
    Stop();
}

bool Server::startedForTests() const {
    std::lock_guard lock(mu_);
    return host_ != nullptr;
}

base::Status Server::serve(bool hidden) {
    if (deps_.HeldPort != 0) {
        if (auto [who, held] = whoHoldsPort(deps_.HeldPort); held) {
            return base::Fail(base::Errorf(
                "раздача уже поднята: %s. Вторая с тем же ключом перетягивала бы номер у "
                "посредника",
                who));
        }
    }
    if (auto id = env_.EnsureIdentity(); !id) return id;
    // The X back-ends can fail here (no display): such a start ends before
    // anything else is logged or set up.
    auto host = HostMode::Open(env_, platform_, deps_.Board, deps_.ClipRemovals, deps_.Reach);
    if (!host) return base::Fail(host.error());
    serveLog();
    for (const std::string& line : HostStartLines(CurrentHostFacts(env_)))
        base::LogLine(line);
    announcePerms(platform_, hidden);

    // Run blocks until host mode ends, so it is called through this pointer after mu_ is released;
    // otherwise Stop could never take the lock.
    HostMode* running = nullptr;
    {
        std::lock_guard lock(mu_);
        // The opened host is still in the local variable, so returning destroys it. The empty
        // status gives serveAlongside nothing to log.
        if (stopped_) return {};
        host_ = std::move(*host);
        running = host_.get();
        // From here on sleep, wake, power-off and a system quit are told to
        // the connected viewers.
        power_ = watchSysPower(events_, running->Announcer(), deps_.ObservePower, deps_.PowerTold);
    }
    return running->Run(deps_.Addrs);
}

void Server::serveAlongside(bool hidden) {
    if (deps_.HeldPort != 0) {
        if (auto [who, held] = whoHoldsPort(deps_.HeldPort); held) {
            base::Logf("Раздача уже поднята: %s. Это окно работает только на подключение отсюда.",
                       who);
            return;
        }
    }
    if (auto r = serve(hidden); !r) {
        base::Logf("Раздача остановилась: %v", r.error());
    }
}

void Server::Stop() {
    HostMode* host = nullptr;
    std::shared_ptr<SysPower> power;
    {
        std::lock_guard lock(mu_);
        // Never reset: a stopped server cannot serve again.
        stopped_ = true;
        host = host_.get();
        power = power_;
    }
    // Detaching comes before the host stops because the announcer pushes into that host. The
    // comparison leaves alone an announcer that someone else has since made current.
    if (power) {
        power->detach();
        if (events_.Current() == power) events_.Set(nullptr);
    }
    if (host != nullptr) host->Stop();
}

}  // namespace app
