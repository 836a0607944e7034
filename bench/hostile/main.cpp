// Host mode's command and screen services, on the real X11 back-ends, against
// five things a peer on the network can do with a TCP connection or a
// completed handshake on a host without a password:
//   - 400 connections that never send a byte while the host runs with the
//     common soft limit of 1,024 descriptors; then a viewer must be served;
//   - a relative move of 2,147,483,647 pixels; the pointer must stop at the
//     right edge and the host keep serving;
//   - a 4 MiB command line of some 350,000 distinct keys; the process CPU
//     time from sending it to the host's answer;
//   - 300 unknown command names of 64 KiB each; the bytes the log grew by;
//   - 40 screen streams of one monitor; the X connections the captures
//     opened (streams beyond the cap are refused).
// It runs on DISPLAY, or on a private 1920x1080 Xvfb when none is set, with
// a temporary HOME. The last line sums it up:
//   summary: idle_conns_survived=N move_overflow_ok=0|1 manykey_line_ms=X
//            refused_log_bytes=N streams_x_connections=N
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/linereader.h"
#include "base/log.h"
#include "base/net.h"
#include "grab/capturer.h"
#include "host/x11display.h"
#include "host/x11input.h"
#include "node/cmd/proto.h"
#include "node/cmd/server.h"
#include "node/hostenv.h"
#include "node/screen/server.h"
#include "node/screen/sharedcapture.h"
#include "proto/handshake.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;

constexpr int kIdle = 400;
constexpr rlim_t kSoftLimit = 1024;
constexpr int kStreams = 40;
constexpr int kNames = 300;
constexpr std::size_t kNameSize = 64 * 1024;

double ProcessCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// A viewer of the command service over the secure handshake.
class CmdViewer {
  public:
    static std::unique_ptr<CmdViewer> Dial(int port) {
        auto tcp = base::Dial("tcp4", "127.0.0.1:" + std::to_string(port), 5s);
        if (!tcp) return nullptr;
        auto sc = proto::ClientHandshakeVia(**tcp, "", "", false, 10s);
        if (!sc) return nullptr;
        auto v = std::unique_ptr<CmdViewer>(new CmdViewer(std::move(*tcp), std::move(*sc)));
        return v;
    }

    bool Send(std::string_view line) { return static_cast<bool>(base::WriteText(*secure_, line)); }

    // Lines up to the answer of {"t":"udp"}, which comes after everything
    // sent before it; nullopt when the host ended the session.
    std::optional<std::vector<std::string>> Sync(std::chrono::nanoseconds wait = 30s) {
        if (!Send("{\"t\":\"udp\"}\n")) return std::nullopt;
        std::vector<std::string> lines;
        secure_->SetReadDeadline(base::After(wait));
        for (;;) {
            auto l = reader_.Next();
            if (!l) return std::nullopt;
            if (auto m = node::DecodeStateMsg(*l); m && m->T == "udp") return lines;
            lines.emplace_back(*l);
        }
    }

  private:
    CmdViewer(std::unique_ptr<base::TcpConn> tcp, std::unique_ptr<proto::SecureConn> secure)
        : tcp_(std::move(tcp)), secure_(std::move(secure)), reader_(*secure_, node::CmdLines()) {}

    std::unique_ptr<base::TcpConn> tcp_;
    std::unique_ptr<proto::SecureConn> secure_;
    base::LineReader reader_;
};

// The two services a host runs, on loopback ports, over the X display.
struct Host {
    node::HostEnv env;
    node::Commands cmds{env};
    node::ScreenService screen{env};
    std::atomic<int> captures{0};  // back-end captures opened: one X connection each
    int cmdPort = 0, screenPort = 0;
    std::thread cmdServe, screenServe;

    ~Host() {
        cmds.Stop();
        screen.Stop();
        if (cmdServe.joinable()) cmdServe.join();
        if (screenServe.joinable()) screenServe.join();
    }

    bool Start() {
        if (!env.EnsureIdentity()) return false;
        auto display = host::X11Display::Open();
        auto input = host::X11Input::Open();
        if (!display || !input) return false;
        std::shared_ptr<node::Display> shared(std::move(*display));
        cmds.Input = std::shared_ptr<node::Input>(std::move(*input));
        cmds.Display = shared;
        cmds.Blank = [](bool) -> base::Status { return base::Fail("затемнения нет"); };
        screen.Display = shared;
        screen.Open = node::ShareCaptures([this](const node::CaptureOptions& o) {
            ++captures;
            return grab::Open(o);
        });
        auto c = base::Listen("tcp4", "127.0.0.1:0");
        auto s = base::Listen("tcp4", "127.0.0.1:0");
        if (!c || !s) return false;
        cmdPort = (*c)->Port();
        screenPort = (*s)->Port();
        cmdServe = std::thread(
            [this, l = std::move(*c)]() mutable { (void)cmds.Shell().Serve(std::move(l)); });
        screenServe = std::thread(
            [this, l = std::move(*s)]() mutable { (void)screen.Shell().Serve(std::move(l)); });
        return true;
    }
};

// Idle peers live in a child process, so their descriptors count against
// its limit, not the host's. Returns the number of idle connections held
// while a viewer was served afterwards, 0 when it was not.
int IdleFlood(Host& h) {
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = std::min(kSoftLimit, old.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);

    int ready[2], quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls after fork.
        ::close(ready[0]);
        ::close(quit[1]);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(h.cmdPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kIdle; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
        }
        char n = 1;
        [[maybe_unused]] auto w = ::write(ready[1], &n, 1);
        [[maybe_unused]] auto r = ::read(quit[0], &n, 1);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    char n = 0;
    const bool connected = child > 0 && ::read(ready[0], &n, 1) == 1 && n == 1;
    ::close(ready[0]);
    bool served = false;
    if (connected) {
        if (auto v = CmdViewer::Dial(h.cmdPort)) {
            served = v->Send("{\"t\":\"move\",\"x\":1,\"y\":1}\n") && v->Sync().has_value();
        }
    }
    ::close(quit[1]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    ::setrlimit(RLIMIT_NOFILE, &old);
    return served ? kIdle : 0;
}

// The largest step right: the pointer stops at the right edge of the screen,
// and the session (and host) still answer.
bool MoveOverflow(Host& h) {
    auto v = CmdViewer::Dial(h.cmdPort);
    if (!v) return false;
    const node::Rect screen = node::BoundingBox(h.cmds.Display->Monitors());
    if (!v->Send("{\"t\":\"moveto\",\"mon\":0,\"fx\":0.5,\"fy\":0.5}\n") || !v->Sync())
        return false;
    if (!v->Send("{\"t\":\"move\",\"x\":2147483647,\"y\":0}\n") || !v->Sync()) return false;
    const node::Point at = h.cmds.Display->Cursor().Pos;
    std::printf("move: pointer at %d,%d on a screen %d..%d wide\n", at.X, at.Y, screen.Left,
                screen.Right);
    auto again = CmdViewer::Dial(h.cmdPort);
    return at.X == screen.Right - 1 && again && again->Sync().has_value();
}

// {"t":"move","x":5,"0":0,"1":0,...} just short of the 4 MiB line limit.
std::string ManyKeys() {
    std::string s = R"({"t":"move","x":5)";
    for (std::size_t i = 0; s.size() < node::kMaxCmdLine - 32; ++i)
        s += ",\"" + std::to_string(i) + "\":0";
    return s + "}\n";
}

double ManyKeyLine(Host& h) {
    auto v = CmdViewer::Dial(h.cmdPort);
    if (!v) return -1;
    const std::string line = ManyKeys();
    const double before = ProcessCpuMs();
    v->Send(line);
    auto answer = v->Sync();
    const double ms = ProcessCpuMs() - before;
    std::printf("many keys: %zu bytes answered with %zu line(s)%s\n", line.size(),
                answer ? answer->size() : 0, answer ? "" : ", session ended");
    return ms;
}

std::int64_t RefusedNames(Host& h, const std::atomic<std::int64_t>& logBytes) {
    auto v = CmdViewer::Dial(h.cmdPort);
    if (!v) return -1;
    v->Sync();
    const std::int64_t before = logBytes.load();
    for (int i = 0; i < kNames; ++i) {
        std::string name = std::to_string(i) + "-";
        name.resize(kNameSize, 'n');
        v->Send("{\"t\":\"" + name + "\"}\n");
    }
    v->Sync();
    return logBytes.load() - before;
}

// Opens kStreams screen streams; returns the X connections the captures
// opened, or -1 when no stream was served.
int Streams(Host& h) {
    struct Stream {
        std::unique_ptr<base::TcpConn> tcp;
        std::unique_ptr<proto::SecureConn> secure;
    };
    std::vector<Stream> open;
    int served = 0, refused = 0;
    for (int i = 0; i < kStreams; ++i) {
        auto tcp = base::Dial("tcp4", "127.0.0.1:" + std::to_string(h.screenPort), 5s);
        if (!tcp) continue;
        auto sc = proto::ClientHandshakeVia(**tcp, "", "", false, 10s);
        if (!sc) continue;
        Stream s{std::move(*tcp), std::move(*sc)};
        if (!base::WriteText(*s.secure, R"({"w":320,"q":40,"fps":5,"nocur":true})"
                                        "\n")) {
            continue;
        }
        base::LineReader reader(*s.secure, 65535);
        s.secure->SetReadDeadline(base::After(10s));
        if (reader.Next()) {
            ++served;
            open.push_back(std::move(s));
        } else {
            ++refused;
        }
    }
    std::printf("streams: %d served, %d refused, %d X connection(s) for capture\n", served, refused,
                h.captures.load());
    return served > 0 ? h.captures.load() : -1;
}

}  // namespace

int main() {
    testing_support::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    std::optional<testing_support::Xvfb> xvfb;
    const char* d = std::getenv("DISPLAY");
    if (d == nullptr || *d == '\0') {
        xvfb.emplace(std::vector<std::string>{}, "1920x1080x24");
        if (!xvfb->ok()) {
            std::fprintf(stderr, "no DISPLAY, and Xvfb did not start\n");
            return 1;
        }
        ::setenv("DISPLAY", xvfb->name().c_str(), 1);
    }

    // The log is counted, not shown: one case floods it on purpose.
    std::atomic<std::int64_t> logBytes{0};
    base::SetLogSink(
        [&logBytes](std::string_view line) { logBytes += static_cast<std::int64_t>(line.size()); });

    Host h;
    if (!h.Start()) {
        std::fprintf(stderr, "the services did not start on DISPLAY=%s\n", std::getenv("DISPLAY"));
        return 1;
    }
    const int idle = IdleFlood(h);
    const bool move = MoveOverflow(h);
    const double manykey = ManyKeyLine(h);
    const std::int64_t refusedLog = RefusedNames(h, logBytes);
    const int xconns = Streams(h);
    std::printf(
        "summary: idle_conns_survived=%d move_overflow_ok=%d manykey_line_ms=%.1f "
        "refused_log_bytes=%lld streams_x_connections=%d\n",
        idle, move ? 1 : 0, manykey, static_cast<long long>(refusedLog), xconns);
    std::fflush(stdout);
    return 0;
}
