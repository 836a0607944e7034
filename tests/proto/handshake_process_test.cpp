// Host and viewer in two processes on loopback: the handshake, the refusals
// each side sees, and data in both directions afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/fd.h"
#include "proto/hello.h"
#include "proto/msgreader.h"
#include "proto/p256.h"
#include "streams.h"

// POSIX leaves this declaration to the program; Peer passes it on so that the child inherits the
// test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A peer process with its standard output on a pipe; killed and reaped on
// destruction if it is still running.
class Peer {
  public:
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), ZM_HANDSHAKE_PEER);
        int fds[2];
        // With O_CLOEXEC both pipe ends close in the child at exec, and in peers spawned later;
        // only the copy that dup2 makes on descriptor 1 stays open. A stray write end would hide
        // the end of output from Line.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        out_.reset(fds[0]);
        // The parent's write end lives only until the constructor returns, so that the child holds
        // the last one and its exit ends the stream.
        base::Fd w(fds[1]);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, w.get(), 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // On failure the value of pid_ is unspecified; -1 keeps the destructor and Wait from
        // acting on a foreign process.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Peer() {
        // Wait sets pid_ to -1, so a process already reaped is not signalled again under a number
        // that may have been reused.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The next line of output; empty on end of output or after the time-out.
    std::string Line(std::chrono::milliseconds timeout = 30s) {
        // One deadline for the whole call: output that trickles in without a newline does not
        // extend it.
        const auto until = base::After(timeout);
        for (;;) {
            // One read may bring several lines, such as ok and data ok together; the rest stays in
            // buf_ and the next call takes it without polling.
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - base::Clock::now());
            pollfd p{out_.get(), POLLIN, 0};
            // A remainder below one millisecond counts as zero and ends the wait; a poll error
            // also returns an empty line.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char b[512];
            const ssize_t n = ::read(out_.get(), b, sizeof b);
            // At end of output an unfinished last line stays in buf_ and is not returned.
            if (n <= 0) return {};
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    // Returns the raw status from waitpid, so 0 means a normal exit with code 0 and a kill gives
    // something else. With no process, or on a second call, the result is -1.
    int Wait() {
        int status = -1;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    base::Fd out_;
    std::string buf_;
};

// A host process that listens; address and device ID from its first line.
struct HostPeer {
    Peer peer;
    std::string addr, id;

    explicit HostPeer(std::vector<std::string> opts)
        : peer([&] {
              opts.insert(opts.begin(), "host");
              return opts;
          }()) {
        const std::string line = peer.Line();
        const auto a = line.find(' '), b = line.rfind(' ');
        EXPECT_TRUE(line.starts_with("listening ")) << line;
        if (a != std::string::npos && b > a) {
            addr = line.substr(a + 1, b - a - 1);
            id = line.substr(b + 1);
        }
    }
};

constexpr char kDataOk[] = "data ok 5439492";  // the sum of the payload sizes

TEST(HandshakeProcesses, OutcomeOnEachSide) {
    struct Case {
        const char* name;
        std::vector<std::string> host, viewer;  // "{id}" stands for the host's device ID
        const char* hostSays;                   // line start
        const char* viewerSays;
    };
    // Where the viewer refuses first, the host sees only a connection closed before the proof,
    // hence no-proof on its side for a wrong password, a wrong ID or an impostor.
    const Case cases[] = {
        {"no password", {}, {"--expect={id}"}, "ok ", "ok {id}"},
        {"no password, any host", {}, {"--password=unused"}, "ok ", "ok {id}"},
        {"password", {"--password=пароль"}, {"--password=пароль"}, "ok ", "ok {id}"},
        {"relayed with password",
         {"--password=пароль", "--relayed"},
         {"--password=пароль", "--via-relay"},
         "ok ",
         "ok {id}"},
        {"wrong password",
         {"--password=пароль"},
         {"--password=другой"},
         "refused no-proof\t",
         "refused bad-password\t"},
        {"no password given",
         {"--password=пароль"},
         {},
         "refused no-proof\t",
         "refused need-password\t"},
        {"wrong device ID",
         {},
         {"--expect=0123456789abcdef"},
         "refused no-proof\t",
         "refused wrong-peer\t"},
        {"relayed without password",
         {"--relayed"},
         {},
         "refused password-required\t",
         "refused password-required\t"},
        {"impostor", {}, {"--via-relay"}, "refused no-proof\t", "refused impostor\t"},
        {"broken password",
         {"--broken", "--password=пароль"},
         {"--password=пароль"},
         "refused password-broken\t",
         "refused password-broken\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostPeer host(c.host);
        ASSERT_FALSE(host.addr.empty());
        auto subst = [&](std::string s) {
            if (auto at = s.find("{id}"); at != std::string::npos) s.replace(at, 4, host.id);
            return s;
        };
        std::vector<std::string> vargs = {"viewer", host.addr};
        for (const auto& a : c.viewer)
            vargs.push_back(subst(a));
        Peer viewer(vargs);
        const std::string v = viewer.Line();
        const std::string h = host.peer.Line();
        EXPECT_TRUE(v.starts_with(subst(c.viewerSays))) << v;
        EXPECT_TRUE(h.starts_with(c.hostSays)) << h;
        if (v.starts_with("ok")) {
            EXPECT_EQ(viewer.Line(), kDataOk);
            EXPECT_EQ(host.peer.Line(), kDataOk);
        }
        // A refusal also exits with 0; another status means the peer failed to set up or crashed.
        EXPECT_EQ(viewer.Wait(), 0);
        EXPECT_EQ(host.peer.Wait(), 0);
    }
}

// The test plays an old viewer and one that sends a forged proof.
TEST(HandshakeProcesses, HostRefusesOldVersionAndForgedProof) {
    auto eph = proto::P256Key::Generate();
    ASSERT_TRUE(eph);
    struct Case {
        std::int64_t version;
        const char* replyCode;  // empty: a normal reply, then a forged proof
        const char* hostSays;
    };
    // Versions on both sides of 1 are turned away at the hello. Version 1 gets the normal reply,
    // and the host checks the proof although it has no password.
    for (const Case c :
         {Case{2, "old-client", "refused old-client\t"},
          Case{0, "old-client", "refused old-client\t"}, Case{1, "", "refused bad-password\t"}}) {
        SCOPED_TRACE(c.version);
        HostPeer host({});
        auto conn = base::Dial("tcp4", host.addr, 5s);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(base::WriteText(**conn, proto::Line(proto::ToJson(proto::clientHello{
                                                c.version, eph->Public(), base::Bytes(16, 1)}))));
        proto::MessageReader r(**conn);
        auto reply = r.Next();
        ASSERT_TRUE(reply);
        // A normal reply has no code key, so value falls back to the empty string.
        EXPECT_EQ(reply->value("code", ""), c.replyCode);
        if (!*c.replyCode) {
            ASSERT_TRUE(base::WriteText(
                **conn, proto::Line(proto::ToJson(proto::clientAuth{base::Bytes(32, 0xee)}))));
        }
        EXPECT_TRUE(host.peer.Line().starts_with(c.hostSays));
        EXPECT_EQ(host.peer.Wait(), 0);
    }
}

// The test plays a host that refuses with a code of its own choosing.
TEST(HandshakeProcesses, ViewerTakesTheHostsRefusalCode) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    Peer viewer({"viewer", (*ln)->Addr(), "--password=x"});
    auto conn = (*ln)->Accept();
    ASSERT_TRUE(conn);
    proto::MessageReader r(**conn);
    ASSERT_TRUE(r.Next());
    proto::serverHello refusal;
    // No keys are filled in: the viewer must act on the refusal before it looks at them. Version 1
    // shows that the code comes from the reply, not from comparing versions.
    refusal.V = 1;
    refusal.Error = "приложение устарело: обновите его";
    refusal.Code = "old-client";
    ASSERT_TRUE(base::WriteText(**conn, proto::Line(proto::ToJson(refusal))));
    EXPECT_EQ(viewer.Line(), "refused old-client\tприложение устарело: обновите его");
    EXPECT_EQ(viewer.Wait(), 0);
}

}  // namespace
