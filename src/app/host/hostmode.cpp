#include "app/host/hostmode.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/host/fdlimit.h"
#include "app/host/lanreply.h"
#include "base/log.h"
#include "node/clip/clipimage.h"
#include "node/clip/cmdside.h"
#include "node/cmd/server.h"
#include "node/files/server.h"
#include "node/lan/answer.h"
#include "node/relay/client.h"
#include "node/screen/server.h"
#include "node/screen/sharedcapture.h"
#include "node/service.h"
#include "node/services.h"
#include "node/sound/server.h"

namespace app {

// The command service as the power announcer's target.
struct CommandsAnnouncer final : PowerAnnouncer {
    explicit CommandsAnnouncer(node::Commands& c) : cmds(c) {}
    int AnnouncePower(std::string_view word, std::string_view source, bool pushAnyway) override {
        return cmds.AnnouncePower(word, source, pushAnyway);
    }
    void ForgetPower() override { cmds.ForgetPower(); }
    node::Commands& cmds;
};

struct HostMode::Impl {
    explicit Impl(node::HostEnv& env)
        : clipboard(env),
          cmds(env),
          screen(env),
          files(env),
          audio(env),
          discovery([&env] { return discoverReply(env); }),
          announcer(cmds) {}

    node::CmdClipboard clipboard;  // before cmds and files, whose sessions use it
    node::Commands cmds;
    node::ScreenService screen;
    node::Files files;
    node::Audio audio;
    node::Discovery discovery;
    std::unique_ptr<node::Relay> relay;
    CommandsAnnouncer announcer;

    std::mutex mu;
    std::condition_variable ended;
    std::optional<base::Status> first;  // result of the first listener to end
    bool stopping = false;
    bool started = false;
    std::vector<std::thread> listeners;  // joined by Stop

    std::mutex stopMu;  // one Stop at a time
    bool stopped = false;

    // The relay's channels and the services behind them. A channel named
    // here without a service is one this host does not run: its tunnels are
    // logged and closed. Any name outside the table is the command channel,
    // as viewers of every version name it.
    const std::map<std::string_view, node::Service*, std::less<>> channels{
        {node::ChannelOf(node::HostService::Cmd), &cmds.Shell()},
        {node::ChannelOf(node::HostService::Screen), &screen.Shell()},
        {node::ChannelOf(node::HostService::Files), &files.Shell()},
        {node::ChannelOf(node::HostService::Audio), &audio.Shell()},
    };

    void serveTunnel(const std::string& channel, std::unique_ptr<node::TunnelConn> conn) {
        auto it = channels.find(channel);
        if (it == channels.end()) it = channels.find(node::ChannelOf(node::HostService::Cmd));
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

base::Result<std::unique_ptr<HostMode>> HostMode::Open(
    node::HostEnv& env, node::Platform& platform, std::shared_ptr<node::Board> board,
    std::shared_ptr<base::Timers> clipRemovals, const std::optional<node::DisplayReach>& reach) {
    // Before any listener exists, so that idle peers cannot use up the
    // descriptors the services need.
    if (auto lim = RaiseOpenFileLimit(); !lim) {
        base::Logf("Хост: предел открытых файлов не поднят: %v", lim.error());
    }
    auto display =
        platform.OpenDisplay(reach ? *reach : platform.ReachDisplay(node::kDisplayStartLimit));
    if (!display) return base::Fail(display.error());
    auto input = platform.OpenInput();
    if (!input) return base::Fail(input.error());

    auto impl = std::make_unique<Impl>(env);
    std::shared_ptr<node::Display> shared(std::move(*display));
    std::shared_ptr<node::Input> in(std::move(*input));
    impl->cmds.Input = in;
    impl->cmds.Display = shared;
    impl->cmds.Power = platform.OpenPower();
    impl->cmds.Blank = [&platform](bool on) { return platform.Blank(on); };
    impl->clipboard.FilesIn = true;
    impl->clipboard.Board = board;
    if (clipRemovals) impl->clipboard.Removals = std::move(clipRemovals);
    impl->cmds.Clip = impl->clipboard.Maker();
    node::WireClipImage(impl->files, std::move(board), impl->clipboard.Memory);
    impl->cmds.Mixer = platform.OpenMixer();
    impl->audio.Open = [&platform] { return platform.OpenSoundCapture(); };
    impl->screen.Display = shared;
    // One capture per monitor and stream options, however many viewers
    // watch: each capture holds a connection to the X server, whose client
    // slots the person at the host needs too.
    impl->screen.Open = node::ShareCaptures(
        [&platform](const node::CaptureOptions& o) { return platform.OpenCapture(o); });
    impl->screen.Pointer = [in] { return in->CursorPos(); };
    impl->screen.OpenEncoder = [&platform](const node::EncoderConfig& c) {
        return platform.OpenEncoder(c);
    };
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
        if (m.stopping || m.started) return {};
        m.started = true;
        // In this order; each puts its result where Run finds the first.
        auto listen = [&m](auto& svc, std::string a) {
            m.listeners.emplace_back(
                [&m, &svc, a = std::move(a)] { m.listenerEnded(svc.ListenAndServe(a)); });
        };
        listen(m.discovery, addrs.Discover);
        listen(m.cmds, addrs.Cmd);
        listen(m.files, addrs.Files);
        listen(m.audio, addrs.Audio);
        listen(m.screen, addrs.Screen);
        // The registration lives as long as the process; its end is not awaited.
        m.relay->Start();
    }
    std::unique_lock lock(m.mu);
    m.ended.wait(lock, [&m] { return m.first.has_value() || m.stopping; });
    if (m.first) return *m.first;
    return {};
}

void HostMode::Stop() {
    if (!impl_) return;
    Impl& m = *impl_;
    std::lock_guard stopLock(m.stopMu);
    if (m.stopped) return;
    m.stopped = true;
    {
        std::lock_guard lock(m.mu);
        m.stopping = true;
        m.ended.notify_all();
    }
    // No listener starts after this point: Run saw stopping or has started
    // all of them.
    m.relay->Stop();
    m.cmds.Stop();
    m.screen.Stop();
    m.files.Stop();
    m.audio.Stop();
    m.discovery.Stop();
    for (auto& t : m.listeners)
        t.join();
}

PowerAnnouncer& HostMode::Announcer() {
    return impl_->announcer;
}

}  // namespace app
