#include "app/hostmode.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/discover.h"
#include "app/fdlimit.h"
#include "app/startlines.h"
#include "base/log.h"
#include "grab/capturer.h"
#include "host/logindpower.h"
#include "host/reopeninput.h"
#include "host/x11display.h"
#include "node/clip/image.h"
#include "node/cmd/server.h"
#include "node/discover/serve.h"
#include "node/files/server.h"
#include "node/relay/client.h"
#include "node/screen/server.h"
#include "node/screen/sharedcapture.h"
#include "node/service.h"
#include "node/sound/server.h"
#include "sound/capture.h"
#include "sound/mixer.h"
#include "vcodec/encoder.h"

namespace app {

base::Status blankNotHere(bool) {
    return base::Fail(base::Error(
        "на этом компьютере затемнения нет: система не даёт спрятать экран от того, кто сидит "
        "рядом"));
}

struct HostMode::Impl {
    explicit Impl(node::HostEnv& env)
        : cmds(env), screen(env), files(env), audio(env), discovery([&env] {
              return discoverReply(env);
          }) {}

    node::Commands cmds;
    node::Screen screen;
    node::Files files;
    node::Audio audio;
    node::Discovery discovery;
    std::unique_ptr<node::Relay> relay;

    std::mutex mu;
    std::condition_variable ended;
    std::optional<base::Status> first;  // result of the first listener to end
    bool stopping = false;

    // The relay's channels and the services behind them. A channel named
    // here without a service is one this host does not run: its tunnels are
    // logged and closed. Any name outside the table is the command channel,
    // as viewers of every version name it.
    const std::map<std::string, node::Service*, std::less<>> channels{
        {"cmd", &cmds.Shell()},
        {"screen", &screen.Shell()},
        {"files", &files.Shell()},
        {"audio", &audio.Shell()},
    };

    void serveTunnel(const std::string& channel, std::unique_ptr<node::TunnelConn> conn) {
        auto it = channels.find(channel);
        if (it == channels.end()) it = channels.find("cmd");
        if (it->second == nullptr) {
            base::Logf("Посредник: служба %q здесь не работает", channel);
            conn->Close();
            return;
        }
        // Relayed connections always need the host password.
        (void)it->second->ServeConn(*conn, true);
    }

    void listenerEnded(base::Status st) {
        std::lock_guard lock(mu);
        if (!first) first = std::move(st);
        ended.notify_all();
    }
};

HostMode::HostMode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HostMode::~HostMode() {
    Stop();
}

base::Result<std::unique_ptr<HostMode>> HostMode::Open(node::HostEnv& env,
                                                       std::shared_ptr<node::Board> board) {
    // Before any listener exists, so that idle peers cannot use up the
    // descriptors the services need.
    if (auto lim = RaiseOpenFileLimit(); !lim) {
        base::Logf("Хост: предел открытых файлов не поднят: %v", lim.error());
    }
    auto display = host::X11Display::Open();
    if (!display) return base::Fail(display.error());
    // Input outlives a restart of the X server, as the display and the
    // captures do.
    auto input = host::ReopeningInput::Open({});
    if (!input) return base::Fail(input.error());

    auto impl = std::make_unique<Impl>(env);
    std::shared_ptr<node::Display> shared(std::move(*display));
    std::shared_ptr<node::Input> in(std::move(*input));
    impl->cmds.Input = in;
    impl->cmds.Display = shared;
    impl->cmds.Power = std::make_shared<host::LogindPower>();
    impl->cmds.Blank = blankNotHere;
    impl->cmds.ClipFilesIn = true;
    impl->cmds.Board = board;
    node::WireClipImage(impl->files, std::move(board));
    impl->cmds.Mixer = std::make_shared<sound::PulseMixer>();
    impl->audio.Open = sound::OpenCapture;
    impl->screen.Display = shared;
    // One capture per monitor and stream options, however many viewers
    // watch: each capture holds a connection to the X server, whose client
    // slots the person at the host needs too.
    impl->screen.Open = node::ShareCaptures(grab::Open);
    impl->screen.Pointer = [in] { return in->CursorPos(); };
    impl->screen.OpenEncoder = vcodec::NewEncoder;
    Impl* raw = impl.get();
    impl->relay = std::make_unique<node::Relay>(
        env, [raw](const std::string& channel, std::unique_ptr<node::TunnelConn> conn) {
            raw->serveTunnel(channel, std::move(conn));
        });
    return std::unique_ptr<HostMode>(new HostMode(std::move(impl)));
}

base::Status HostMode::Run(const ServeAddrs& addrs) {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mu);
        if (m.stopping) return {};
    }
    for (const std::string& line : HostStartLines(CurrentHostFacts(m.cmds.Env)))
        base::LogLine(line);
    std::thread cmd([&m, a = addrs.Cmd] { m.listenerEnded(m.cmds.ListenAndServe(a)); });
    std::thread files([&m, a = addrs.Files] { m.listenerEnded(m.files.ListenAndServe(a)); });
    std::thread screen([&m, a = addrs.Screen] { m.listenerEnded(m.screen.ListenAndServe(a)); });
    std::thread audio([&m, a = addrs.Audio] { m.listenerEnded(m.audio.ListenAndServe(a)); });
    std::thread discover(
        [&m, a = addrs.Discover] { m.listenerEnded(m.discovery.ListenAndServe(a)); });
    m.relay->Start();
    base::Status result;
    {
        std::unique_lock lock(m.mu);
        m.ended.wait(lock, [&m] { return m.first.has_value() || m.stopping; });
        if (m.first) result = *m.first;
    }
    // Whatever ended first, host mode ends as a whole.
    m.relay->Stop();
    m.cmds.Stop();
    m.screen.Stop();
    m.files.Stop();
    m.audio.Stop();
    m.discovery.Stop();
    cmd.join();
    files.join();
    screen.join();
    audio.join();
    discover.join();
    return result;
}

void HostMode::Stop() {
    if (!impl_) return;
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    impl_->ended.notify_all();
}

}  // namespace app
