#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "node/cmd/cmdharness.h"
#include "node/fakeclock.h"
#include "node/logcapture.h"
#include "node/relay/relayfixture.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using nodetest::CmdHost;
using nodetest::StateLine;
using nodetest::Viewer;
using Lines = std::vector<std::string>;

TEST(CmdServer, StateAtOnceAndSessionLogLines) {
    nodetest::LogCapture log;
    CmdHost host;
    host.clipboard.FilesIn = true;
    host.Start();
    {
        auto v = Viewer::Dial(host.port);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v->Line(), StateLine(host.env, 35, true, true));
        EXPECT_TRUE(host.display->log.WaitFor({"Wake"}));
        v->Sync();
    }
    host.cmds.Stop();
    const auto& lines = log.Lines();
    auto has = [&](std::string_view prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_TRUE(has("Подключился клиент: 127.0.0.1:"));
    EXPECT_TRUE(has("Клиент отключился: 127.0.0.1:"));
}

TEST(CmdServer, StateWatcherPushesChanges) {
    CmdHost host;
    host.cmds.Times.StatePoll = 5ms;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_EQ(*v->Line(), StateLine(host.env, 35, true));
    host.mixer->Set({60, true, true});
    EXPECT_EQ(*v->Line(), StateLine(host.env, 60, true));
    // The mixer's availability counts, even when its numbers stay.
    host.mixer->Set({0, false, false});
    EXPECT_EQ(*v->Line(), StateLine(host.env, 0, false));
    host.mixer->Set({0, false, true});
    EXPECT_EQ(*v->Line(), StateLine(host.env, 0, false));
    host.input->delivered = false;
    auto blocked = v->Line();
    ASSERT_TRUE(blocked);
    EXPECT_EQ(*node::DecodeStateMsg(*blocked), [&] {
        node::StateMsg m;
        m.T = "state";
        m.Blocked = true;
        m.Name = host.env.DisplayName();
        m.Num = host.env.MyNumber();
        return m;
    }());
}

TEST(CmdServer, JoiningSessionHearsCurrentNotice) {
    CmdHost host;
    host.Start();
    // Recorded with nobody to tell.
    EXPECT_EQ(host.cmds.AnnouncePower("restart", "local", false), 0);
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    Lines first{*v->Line(), *v->Line()};
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (Lines{R"({"t":"power","v":0,"what":"restart","by":"local"})",
                            StateLine(host.env, 35, true)}));

    // A sleep notice is never replayed.
    host.cmds.ForgetPower();
    EXPECT_EQ(host.cmds.AnnouncePower("sleep", "local", false), 1);
    EXPECT_EQ(v->Next("power"), R"({"t":"power","v":0,"what":"sleep","by":"local"})");
    auto w = Viewer::Dial(host.port);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w->Line(), StateLine(host.env, 35, true));
    EXPECT_EQ(w->Sync(), Lines{});
}

TEST(CmdServer, NoticeWindowOnTheServiceClock) {
    nodetest::FakeClock clock;
    CmdHost host;
    host.cmds.Now = clock.Fn();
    host.Start();
    EXPECT_EQ(host.cmds.AnnouncePower("shutdown", "remote", false), 0);
    const std::string notice = R"({"t":"power","v":0,"what":"shutdown","by":"remote"})";
    struct Case {
        std::chrono::minutes after;
        Lines want;
    } cases[] = {
        {5min, {notice, StateLine(host.env, 35, true)}},
        {11min, {StateLine(host.env, 35, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.count());
        clock.now += c.after - (c.after == 5min ? 0min : 5min);
        auto v = Viewer::Dial(host.port);
        ASSERT_TRUE(v);
        // The state comes from the session's watcher, so it may overtake
        // the notice or follow later lines.
        Lines got;
        do {
            got.push_back(*v->Line());
        } while (!got.back().starts_with(R"({"t":"state")"));
        for (auto& l : v->Sync())
            got.push_back(l);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

TEST(CmdServer, ListenAndServeLogsItsPort) {
    relaytest::LogLines log;
    CmdHost host;
    ASSERT_TRUE(host.env.EnsureIdentity());
    base::Status result = base::Fail("not returned");
    std::thread serve([&] { result = host.cmds.ListenAndServe("127.0.0.1:0"); });
    ASSERT_TRUE(log.Wait("Пульт слушает TCP-порт "));
    const std::string line = log.With("Пульт слушает TCP-порт ").front();
    const int port = std::stoi(line.substr(line.rfind(' ') + 1));
    auto v = Viewer::Dial(port);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->Line(), StateLine(host.env, 35, true));
    host.cmds.Stop();
    serve.join();
    EXPECT_TRUE(result) << result.error().Message();
    EXPECT_TRUE(v->Ended());
}

TEST(CmdServer, LineLimitAndMalformedLines) {
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());

    // Skipped without an answer; the CR LF line and the empty one are fine.
    for (const char* l : {"not json", "[1,2]", "null", R"({"t":"move","x":"5"})",
                          R"({"t":"move","x":4294967296})", R"({"t":"move","x":7,"y":1.5})", ""}) {
        v->Send(std::string(l) + "\n");
    }
    v->Send(R"({"t":"move","x":1})"
            "\r\n");
    EXPECT_EQ(v->Sync(), Lines{});
    EXPECT_EQ(host.TakeCalls(), Lines{"MoveBy 1 0"});

    // The longest line is read.
    const std::string head = R"({"t":"text","s":")";
    const std::string text(node::kMaxCmdLine - head.size() - 2, 'x');
    v->Send(head + text + "\"}\n");
    EXPECT_EQ(v->Sync(), Lines{});
    auto calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size(), 5 + text.size());

    // One byte more ends the session.
    v->Send(head + text + "x\"}\n");
    EXPECT_TRUE(v->Ended());
    EXPECT_TRUE(host.TakeCalls().empty());
}

TEST(CmdServer, SilentViewerLosesItsSession) {
    CmdHost host;
    host.cmds.Times.Read = 200ms;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->Line(), StateLine(host.env, 35, true));
    EXPECT_TRUE(v->Ended());
}

TEST(CmdServer, ClipboardCopiesAreAnnounced) {
    testing_support::TempDir dir;
    std::ofstream(dir / "f.txt") << "12345";
    CmdHost host;
    host.env.Shared()->UseSettings(dir / "settings.json");
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());
    // The session's watcher has taken its starting point once it polls.
    while (host.board->Polls() < 2)
        std::this_thread::sleep_for(1ms);
    host.board->Copy("copied here");
    EXPECT_EQ(v->Next("clip"), R"({"t":"clip","v":0,"s":"copied here"})");
    host.board->Copy(std::nullopt, {}, {1, 2, 3});
    EXPECT_EQ(v->Next("clipimg"), R"({"t":"clipimg","v":0,"n":3})");
    host.board->Copy(std::nullopt, {dir / "f.txt"});
    EXPECT_EQ(v->Next("clipfiles"), R"({"t":"clipfiles","v":0,"f":[{"p":")" + dir / "f.txt" +
                                        R"(","n":"f.txt","s":5}]})");
    // Over the limit: logged, not announced.
    node::Settings s = host.env.Shared()->Settings.Get();
    s.ClipImageMaxMB = -1;
    ASSERT_TRUE(host.env.Shared()->Settings.Save(s));
    host.board->Copy(std::nullopt, {}, {4, 5});
    host.board->Copy("after the image");
    EXPECT_EQ(v->Next("clip"), R"({"t":"clip","v":0,"s":"after the image"})");
    // Text from the viewer is not sent back.
    v->Send(R"({"t":"clip","s":"from the viewer"})"
            "\n");
    v->Sync();
    host.board->Copy("local again");
    EXPECT_EQ(v->Next("clip"), R"({"t":"clip","v":0,"s":"local again"})");
}

TEST(CmdServer, StuckSessionDelaysNoOther) {
    CmdHost host;
    std::shared_ptr<base::TcpListener> ln;
    const int port = host.StartRaw(ln);
    std::vector<std::unique_ptr<Viewer>> viewers;
    std::vector<std::shared_ptr<nodetest::StuckConn>> conns;
    for (int i = 0; i < 3; ++i) {
        viewers.push_back(Viewer::Plain(port));
        ASSERT_TRUE(viewers.back());
        // The third one hangs from its very first line (the state), holding
        // its write lock; by then its session has joined.
        conns.push_back(host.AcceptRaw(*ln, i == 2));
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(viewers[i]->Line());
    conns[2]->Hanging.Wait();

    nodetest::LogCapture log;
    EXPECT_EQ(host.cmds.AnnouncePower("shutdown", "local", true), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(*viewers[i]->Line(), R"({"t":"power","v":0,"what":"shutdown","by":"local"})");
        EXPECT_TRUE(viewers[i]->Ended());
    }
    EXPECT_TRUE(viewers[2]->Ended());
    EXPECT_TRUE(log.Has("Питание: сказали 2 из 3 пультов: shutdown (local)"));
}

TEST(CmdServer, SameWordAgainOnlyHangsUp) {
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());
    v->Sync();
    EXPECT_EQ(host.cmds.AnnouncePower("restart", "remote", false), 1);
    EXPECT_EQ(v->Next("power"), R"({"t":"power","v":0,"what":"restart","by":"remote"})");
    EXPECT_EQ(host.cmds.AnnouncePower("restart", "local", true), 0);
    EXPECT_TRUE(v->Ended());
}

TEST(CmdServer, ConcurrentPushesNeverInterleave) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto client = base::Dial("tcp4", (*ln)->Addr(), 5s);
    ASSERT_TRUE(client);
    auto server = (*ln)->Accept();
    ASSERT_TRUE(server);
    node::HostEnv env;
    node::Commands cmds(env);
    auto input = std::make_shared<nodetest::FakeInput>();
    cmds.Input = input;
    auto session = std::make_shared<node::Session>(cmds, **server);

    constexpr int kWriters = 6, kLines = 20;
    std::thread reader([&] {
        base::LineReader lines(**client, node::CmdLines());
        std::vector<int> seen(kWriters);
        for (int i = 0; i < kWriters * kLines; ++i) {
            auto l = lines.Next();
            ASSERT_TRUE(l) << l.error().Message();
            auto m = node::DecodeStateMsg(*l);
            ASSERT_TRUE(m) << "a broken line";
            ASSERT_EQ(m->S.size(), 100000u + m->N);
            ASSERT_EQ(m->S.find_first_not_of(m->S[0]), std::string::npos);
            seen[m->N]++;
        }
        EXPECT_EQ(seen, std::vector<int>(kWriters, kLines));
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                node::StateMsg m;
                m.T = "clip";
                m.N = w;
                m.S.assign(100000 + w, static_cast<char>('a' + w));
                if (w % 2 == 0) {
                    session->Push(m);
                } else {
                    EXPECT_TRUE(session->PushBy(m, base::After(10s)));
                }
            }
        });
    }
    for (auto& t : writers)
        t.join();
    reader.join();
}

TEST(CmdServer, StopEndsServeAndSessions) {
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());
    // Closing the listener ends the accept loop without an error.
    auto result = host.Stop();
    EXPECT_TRUE(result) << result.error().Message();
    EXPECT_TRUE(v->Ended());
}

TEST(CmdServer, StopWaitsForSessionsOnOtherThreads) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto viewer = base::Dial("tcp4", (*ln)->Addr(), 5s);
    ASSERT_TRUE(viewer);
    auto hostSide = (*ln)->Accept();
    ASSERT_TRUE(hostSide);
    auto input = std::make_shared<nodetest::SlowReleaseInput>();
    node::HostEnv env;
    auto cmds = std::make_unique<node::Commands>(env);
    cmds->Input = input;
    // As a relay tunnel's thread runs a session the service did not start.
    std::thread tunnel([&] { (void)cmds->Shell().ServeSecure(**hostSide, false); });
    auto v = Viewer::Over(std::move(*viewer));
    v->Send("{\"t\":\"press\",\"b\":\"left\"}\n");
    // Commands run in order: once the answer to "udp" is here, the press is done.
    for (const std::string& l : v->Sync())
        ASSERT_FALSE(l.starts_with("(")) << l;
    ASSERT_FALSE(input->released.load());
    cmds->Stop();
    // The session has released its button and left the service, which may
    // now go (AddressSanitizer would catch a session still using it).
    EXPECT_TRUE(input->released.load());
    cmds.reset();
    tunnel.join();
}

TEST(CmdServer, FailedHandshakeIsLogged) {
    nodetest::LogCapture log;
    CmdHost host;
    host.Start();
    auto v = Viewer::Plain(host.port);
    ASSERT_TRUE(v);
    v->Send("{\"t\":\"state\"}\n");
    EXPECT_TRUE(v->Ended());
    host.cmds.Stop();
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("Пульт: рукопожатие с 127.0.0.1:") &&
               l.find(" не состоялось: ") != std::string::npos;
    }));
}

// Restores the soft descriptor limit a test lowered.
class SoftFileLimit {
  public:
    explicit SoftFileLimit(rlim_t soft) {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &old_) == 0 && old_.rlim_max >= soft;
        if (!ok_) return;
        rlimit lim = old_;
        lim.rlim_cur = soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
    ~SoftFileLimit() {
        if (ok_) ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    bool Ok() const { return ok_; }

  private:
    rlimit old_{};
    bool ok_ = false;
};

// Four hundred peers connect and never send a byte while the host has the
// common soft limit of 1,024 descriptors (each accepted connection costs it
// three): the cap on handshakes closes the oldest, so the service neither
// runs out of descriptors nor stops, and a viewer is served.
TEST(CmdServer, IdleConnectionFloodLeavesTheServiceServing) {
    SoftFileLimit limit(1024);
    if (!limit.Ok()) GTEST_SKIP() << "the descriptor limit cannot be set to 1,024";
    nodetest::LogCapture log;
    CmdHost host;
    host.Start();

    // The idle peers live in a child process, so that their own descriptors
    // count against its limit, not the host's. After fork the child only
    // makes system calls.
    constexpr int kIdle = 400;
    int ready[2], quit[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(quit[1]);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(host.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char n = 0;
        for (int i = 0; i < kIdle; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
        }
        n = 1;
        [[maybe_unused]] auto w = ::write(ready[1], &n, 1);
        [[maybe_unused]] auto r = ::read(quit[0], &n, 1);  // until the parent is done
        _exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    char n = 0;
    const bool connected = ::read(ready[0], &n, 1) == 1 && n == 1;
    ::close(ready[0]);

    // The service takes up the accepted connections on threads of their
    // own, in no fixed order: the viewer comes once every idle peer is in,
    // that is once all but the cap's worth have been closed, or a busy
    // machine can take its handshake in before some idle ones and close it
    // as the oldest.
    const bool allIn = connected && log.Wait("рукопожатий в ходу больше 64", kIdle - 64,
                                             std::chrono::seconds(120));
    if (allIn) {
        auto v = Viewer::Dial(host.port);
        EXPECT_TRUE(v);
        if (v) {
            EXPECT_EQ(v->Next("state"), StateLine(host.env, 35, true));
            v->Send("{\"t\":\"move\",\"x\":1,\"y\":1}\n");
            for (const std::string& l : v->Sync())
                EXPECT_FALSE(l.starts_with("(")) << l;
        }
    }
    ::close(quit[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(connected) << "the idle peers did not all connect";
    ASSERT_TRUE(allIn) << "the service did not take up every idle peer";
    EXPECT_EQ(host.TakeCalls(), (Lines{"MoveBy 1 1"}));
    EXPECT_TRUE(log.Contains("рукопожатий в ходу больше 64"));
    // The accept loop still runs: a stop ends it without an error.
    auto result = host.Stop();
    EXPECT_TRUE(result) << result.error().Message();
}

// Back-ends that throw while armed: a fault inside one session, in the
// reader (a command) or in a helper thread (the state watcher).
class FaultyInput final : public node::Input {
  public:
    std::atomic<bool> armed{false};
    std::atomic<int> moves{0};
    void Combo(const std::vector<std::string>&) override {}
    node::Point CursorPos() override { return {}; }
    bool Delivered() override { return true; }
    bool KeyDown(std::string_view) override { return true; }
    bool KeyUp(std::string_view) override { return true; }
    bool KeyTap(std::string_view) override { return true; }
    void MoveBy(int, int) override {
        if (armed) throw std::runtime_error("мышь сломалась");
        ++moves;
    }
    void MoveTo(int, double, double) override {}
    void Press(node::Button) override {}
    void Release(node::Button) override {}
    void Scroll(int) override {}
    void Type(std::string_view) override {}
};

class FaultyMixer final : public node::Mixer {
  public:
    std::atomic<bool> armed{false};
    node::Volume Level() override {
        if (armed) throw std::runtime_error("звук сломался");
        return {40, false, true};
    }
    node::Volume SetLevel(int) override { return Level(); }
    node::Volume SetMuted(int) override { return Level(); }
};

TEST(CmdServer, FaultEndsOnlyItsSession) {
    for (const bool inReader : {true, false}) {
        SCOPED_TRACE(inReader ? "fault in a command" : "fault in the state watcher");
        nodetest::LogCapture log;
        CmdHost host;
        auto input = std::make_shared<FaultyInput>();
        auto mixer = std::make_shared<FaultyMixer>();
        host.cmds.Input = input;
        host.cmds.Mixer = mixer;
        host.Start();

        (inReader ? input->armed : mixer->armed) = true;
        auto broken = Viewer::Dial(host.port);
        ASSERT_TRUE(broken);
        if (inReader) broken->Send("{\"t\":\"move\",\"x\":1,\"y\":1}\n");
        EXPECT_TRUE(broken->Ended());
        EXPECT_TRUE(log.Wait(inReader ? "Пульт: сбой обработчика (мышь сломалась)"
                                      : "Пульт: сбой обработчика (звук сломался)"));
        input->armed = false;
        mixer->armed = false;

        // The service still serves: the next viewer gets its state and its
        // commands run.
        auto next = Viewer::Dial(host.port);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->Next("state"), StateLine(host.env, 40, false));
        next->Send("{\"t\":\"move\",\"x\":1,\"y\":1}\n");
        for (const std::string& l : next->Sync())
            EXPECT_FALSE(l.starts_with("(")) << l;
        EXPECT_EQ(input->moves.load(), 1);
        auto result = host.Stop();
        EXPECT_TRUE(result) << result.error().Message();
    }
}

}  // namespace
