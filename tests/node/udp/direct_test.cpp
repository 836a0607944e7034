/*
 * Checks the direct UDP path from its small parts up to two real processes. Candidate lines and
 * the memory of failed punches are tested alone, the memory on a clock moved by hand.
 * StartDirectStream then runs in this process against a socket that never answers, which covers
 * failure, retry and the echo. The later tests build a pair of network namespaces, and RunPair
 * starts a host and a peer process there and collects the report each prints. The namespace tests
 * skip themselves when the pair cannot be set up.
 */
#include "node/udp/direct.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <numeric>
#include <thread>

#include "base/net.h"
#include "node/logcapture.h"
#include "support/directpeer.h"
#include "support/netns.h"
#include "support/relayprocess.h"
#include "support/shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;
using testing_support::ReportValue;

// Fixed key material of 32 bytes, 50 to 81, so that runs repeat exactly.
base::Bytes Export() {
    base::Bytes e(32);
    std::iota(e.begin(), e.end(), 50);
    return e;
}

TEST(CandMsg, Lines) {
    const struct {
        node::CandMsg msg;
        const char* line;
    } enc[] = {
        {{}, "{\"udp\":null}\n"},
        {{std::vector<std::string>{}}, "{\"udp\":null}\n"},
        {{std::vector<std::string>{"10.0.0.2:4000", "203.0.113.5:8080"}},
         "{\"udp\":[\"10.0.0.2:4000\",\"203.0.113.5:8080\"]}\n"},
    };
    for (const auto& c : enc)
        EXPECT_EQ(node::EncodeCandMsgLine(c.msg), c.line);

    // A null list is a valid message without candidates, so decoding succeeds and only the UDP
    // field is absent. That differs from the last two cases, where decoding itself fails.
    auto none = node::DecodeCandMsgForTests(R"({"udp":null})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->UDP);
    auto some = node::DecodeCandMsgForTests(R"({"udp":["1.2.3.4:5"]})");
    ASSERT_TRUE(some && some->UDP);
    EXPECT_EQ(*some->UDP, std::vector<std::string>{"1.2.3.4:5"});
    // One element of the wrong type rejects the whole message, not just that element.
    EXPECT_FALSE(node::DecodeCandMsgForTests(R"({"udp":[1]})"));
    EXPECT_FALSE(node::DecodeCandMsgForTests(R"([])"));
}

TEST(PunchMemory, KeysAndAges) {
    // Goes through ParseEndpoints, so the key is built from parsed addresses. Ports do not enter
    // it: a peer that comes back on another port still matches its earlier failure.
    auto key = [](std::vector<std::string> texts) {
        return node::candidateKey(node::ParseEndpoints(texts));
    };
    EXPECT_EQ(key({"192.168.1.5:4000", "192.168.1.5:4001"}), "192.168.1.5");
    EXPECT_EQ(key({"10.0.0.9:1", "10.0.0.10:2", "10.0.0.9:3"}), "10.0.0.10 10.0.0.9");

    node::Time now{};
    // The clock lambda reads the local variable by reference, so adding to it moves the memory's
    // time without sleeping.
    node::PunchMemory m(120s, [&] { return now; });
    const std::string k = "192.168.1.5";
    EXPECT_FALSE(m.punchFailedRecently(k));
    // The second argument is when the punch started, not when it failed. Age runs from this call:
    // 119 s later the failure still counts, though the punch began 129 s before.
    m.Failed(k, now - 10s);
    now += 119s;
    EXPECT_TRUE(m.punchFailedRecently(k));
    now += 1s;
    EXPECT_FALSE(m.punchFailedRecently(k)) << "120 s old counts as absent";
    EXPECT_FALSE(m.punchFailedRecently(k));

    // A success after a punch started beats that punch's failure; one
    // before it does not.
    const node::Time started = now;
    // With the clock at 120 s when the punch starts, the success lands at 121 s and the failure is
    // reported at 126 s. The start is older than the success, so the failure is dropped. The next
    // failure names a start of 126 s, after the success, and is kept.
    now += 1s;
    m.Succeeded(k);
    now += 5s;
    m.Failed(k, started);
    EXPECT_FALSE(m.punchFailedRecently(k));
    m.Failed(k, now);
    EXPECT_TRUE(m.punchFailedRecently(k));
    m.Succeeded(k);
    EXPECT_FALSE(m.punchFailedRecently(k)) << "a success forgets the failure";
}

// A UDP port on loopback that never answers.
struct DeadPeer {
    // Holding the socket open keeps the port taken. Probes are then queued unread, where a closed
    // port could draw an ICMP refusal.
    std::unique_ptr<base::UdpConn> sock = *base::ListenPacket("udp4", "127.0.0.1:0");
    std::vector<std::string> Texts() const { return {sock->Addr()}; }
};

TEST(DirectPath, FailedPunchIsRememberedThenRetried) {
    nodetest::LogCapture log;
    node::Time now = node::SteadyNow();
    // The clock starts at the real time but stands still until the test moves it, so a slow run
    // cannot age the failure. The options hold only a pointer to the memory, which is declared
    // before the paths and so outlives them.
    node::PunchMemory memory(120s, [&] { return now; });
    node::DirectOptions opt{.Punch = 300ms, .PunchSteps = {.Probe = 50ms, .Read = 50ms}};
    opt.Memory = &memory;
    DeadPeer dead;

    auto first = node::StartDirectStream(Export(), dead.Texts(), "", opt);
    ASSERT_TRUE(first.Path);
    // The 60 s is an upper limit for a busy machine; the punch itself is given 300 ms.
    EXPECT_FALSE(node::WaitForStream(first.Path.get(), 60s));
    // With a zero timeout this only asks whether the punch is over. True does not mean success, as
    // the null stream below shows.
    EXPECT_TRUE(first.Path->WaitPunched(0s));
    EXPECT_EQ(first.Path->Stream(), nullptr);
    EXPECT_TRUE(
        log.Wait("Экран: прямой путь не пробился (прямой путь не пробился за 300ms), "
                 "работаем через прежнее соединение"));

    // Same addresses, and no time has passed on the memory's clock: neither a path nor own
    // candidates are given, so the caller has nothing to offer the other side.
    auto second = node::StartDirectStream(Export(), dead.Texts(), "", opt);
    EXPECT_FALSE(second.Path);
    EXPECT_FALSE(second.Own);
    EXPECT_TRUE(
        log.Has("Прямой канал: к этим адресам недавно не пробились — идём прежним путём "
                "без новой попытки"));
    // A null path must give false straight away. If it were waited on, the test would hang for an
    // hour.
    EXPECT_FALSE(node::WaitForStream(second.Path.get(), 1h));

    // Moves the clock exactly to the limit, where a failure already counts as absent.
    now += 120s;
    auto third = node::StartDirectStream(Export(), dead.Texts(), "", opt);
    EXPECT_TRUE(third.Path) << "tried again after 120 s";
}

TEST(DirectPath, NothingWithoutCandidatesOrExport) {
    DeadPeer dead;
    // A host name is not a usable candidate, so the list is empty after parsing and no path
    // starts.
    EXPECT_FALSE(
        node::StartDirectStream(Export(), std::vector<std::string>{"host.invalid:1"}, "").Path);
    EXPECT_FALSE(node::StartDirectStream({}, dead.Texts(), "").Path);
}

TEST(DirectPath, EchoOnlyWhenARelayIsNamed) {
    nodetest::LogCapture log;
    testing_support::RelayProcess relay(TEST_RELAY, {});
    ASSERT_TRUE(relay.Ok());
    node::PunchMemory memory;
    node::DirectOptions opt{.Punch = 200ms, .Memory = &memory};
    DeadPeer dead;

    auto without = node::StartDirectStream(Export(), dead.Texts(), "", opt);
    ASSERT_TRUE(without.Path);
    // Closed before its 200 ms are up. The next start shares this memory and the same address and
    // must still get a path, so the test relies on a closed punch not being remembered as failed.
    without.Path->Close();
    auto with = node::StartDirectStream(Export(), dead.Texts(), relay.Addr(), opt);
    ASSERT_TRUE(with.Path && with.Own);
    EXPECT_TRUE(relay.Wait("echo "));
    // Local candidates first, the public one last: the relay saw loopback.
    EXPECT_TRUE(with.Own->back().starts_with("127.0.0.1:")) << with.Own->back();
    // Every request came from the socket of the path that named the relay.
    for (const std::string& e : relay.Events("echo "))
        EXPECT_EQ(e, "echo " + with.Own->back());

    // A relay that does not answer: local candidates only, and a log line.
    testing_support::RelayProcess gone(TEST_RELAY, {});
    ASSERT_TRUE(gone.Ok());
    // The address is taken while the relay still runs; after Stop nobody answers there.
    const std::string addr = gone.Addr();
    gone.Stop();
    node::PunchMemory fresh;  // the paths above failed to the same addresses
    node::DirectOptions quick = opt;
    quick.Memory = &fresh;
    // Shortens the wait for an echo that will not come.
    quick.EchoSteps = {.PerTry = 50ms};
    auto noEcho = node::StartDirectStream(Export(), dead.Texts(), addr, quick);
    ASSERT_TRUE(noEcho.Path);
    EXPECT_TRUE(log.Contains("Прямой канал: внешний адрес не узнан у " + addr +
                             " (посредник не ответил, внешний адрес неизвестен), остаются только "
                             "адреса локальной сети"));
}

// The namespaces of a pair with the veth between them removed: each has
// only its loopback.
bool LoopbackOnly(NetnsPair& pair) {
    // Deleting one end of a veth pair removes the other too, so one command in side A is enough
    // for both.
    return pair.Command(NetnsPair::A, {"ip", "link", "del", NetnsPair::kIf[NetnsPair::A]}) == 0;
}

// Starts the test relay inside side s of pair, listening on ip.
std::unique_ptr<testing_support::RelayProcess> RelayIn(NetnsPair& pair, NetnsPair::Side s,
                                                       const std::string& ip) {
    std::unique_ptr<testing_support::RelayProcess> relay;
    // A network namespace belongs to a thread, so a short-lived one enters it and the test's own
    // thread stays where it was. If entering fails the pointer stays null, which callers check
    // before Ok.
    std::thread([&] {
        if (!pair.EnterThread(s)) return;
        relay = std::make_unique<testing_support::RelayProcess>(
            TEST_RELAY, testing_support::RelayProcess::Options{.listen = ip});
    }).join();
    return relay;
}

TEST(DirectPath, NoCandidateOffersNullAndStillPunches) {
    NetnsPair pair;
    if (!pair.Ok()) GTEST_SKIP() << pair.Error();
    ASSERT_TRUE(LoopbackOnly(pair));
    std::string line;
    bool punched = false;
    std::thread([&] {
        // A failed ASSERT here leaves only the lambda. The line then stays empty and punched stays
        // false, so the checks after the join fail as well.
        ASSERT_TRUE(pair.EnterThread(NetnsPair::A));
        node::PunchMemory memory;
        // Created inside this thread because a socket belongs to the namespace its thread is in.
        DeadPeer dead;
        auto s = node::StartDirectStream(
            Export(), dead.Texts(), "",
            {.Punch = 300ms, .PunchSteps = {.Probe = 50ms, .Read = 50ms}, .Memory = &memory});
        ASSERT_TRUE(s.Path);
        // Loopback addresses are not offered as local candidates and no relay is named, so there
        // is nothing to list and the line must carry null.
        line = node::EncodeCandMsgLine({s.Own});
        punched = s.Path->WaitPunched(60s);
    }).join();
    EXPECT_EQ(line, "{\"udp\":null}\n");
    EXPECT_TRUE(punched);
}

// A process started inside one side of the pair (posix_spawn from a thread
// that entered it, so nothing runs between fork and exec), its standard
// output read through a pipe.
class Child {
  public:
    // If the side cannot be entered, pid_ and fd_ keep -1, and Line and Rest both return empty
    // text.
    Child(NetnsPair& pair, NetnsPair::Side s, std::vector<std::string> args) {
        std::thread([&] {
            if (!pair.EnterThread(s)) return;
            pid_ = testing_support::SpawnPiped(std::move(args), fd_);
        }).join();
    }
    // Kills the process only if Rest has not already collected it, as when RunPair returns early.
    ~Child() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The next line of output, without its line feed; empty at the end.
    std::string Line() {
        std::string line;
        char c;
        // Reads one byte at a time so that nothing after the line feed is consumed; Rest reads the
        // same descriptor and would miss it.
        while (fd_ >= 0 && ::read(fd_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    // The rest of the output, and the process's end.
    std::string Rest() {
        std::string all;
        char buf[4096];
        ssize_t n;
        // Drains the pipe to its end before waiting. The other way round, a child blocked on a
        // full pipe would never exit.
        while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<std::size_t>(n));
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            // Forgets the collected process, so the destructor cannot signal an id the system may
            // have given to another one.
            pid_ = -1;
        }
        return all;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

struct TwoProcess {
    std::string host, peer;
};

// What one run hands to the two processes. Relay and bytes go to both, the two silence times only
// to the host, and goSilent only to the peer. A relay of "-" stands for none.
struct PairRun {
    std::string relay = "-";
    std::size_t bytes = 0;
    std::chrono::milliseconds silence = 30s;
    std::chrono::milliseconds expectSilence = 0ms;
    bool goSilent = false;
};

// Runs the host harness in side hs, listening on hostIP, and the peer in
// side ps, each in a process of its own, and gives both reports.
TwoProcess RunPair(NetnsPair& pair, NetnsPair::Side hs, const std::string& hostIP,
                   NetnsPair::Side ps, const PairRun& run) {
    Child host(pair, hs,
               {DIRECT_PEER, "host", hostIP, run.relay, std::to_string(run.bytes),
                std::to_string(run.silence.count()), std::to_string(run.expectSilence.count())});
    // The host must speak first: its line carries the address and port the peer needs, after the
    // ten characters of "listening ".
    const std::string listening = host.Line();
    // Any other first line becomes the host's report, so the failing checks show it in their
    // trace.
    if (!listening.starts_with("listening ")) return {"error=" + listening, ""};
    Child peer(pair, ps,
               {DIRECT_PEER, "peer", listening.substr(10), run.relay, std::to_string(run.bytes),
                run.goSilent ? "1" : "0"});
    TwoProcess out;
    // Both processes are already running, so the order of reading does not hold the host back from
    // serving the peer; its report waits in the pipe.
    out.peer = peer.Rest();
    out.host = host.Rest();
    return out;
}

constexpr std::size_t k20MiB = 20 * 1024 * 1024;

TEST(DirectPath, TwoProcessesOverLoopbackWithTheEchoOnly) {
    NetnsPair pair;
    if (!pair.Ok()) GTEST_SKIP() << pair.Error();
    // Without the veth no local address qualifies, which leaves the relay's echo as the only
    // source of a candidate.
    ASSERT_TRUE(LoopbackOnly(pair));
    auto relay = RelayIn(pair, NetnsPair::A, "127.0.0.1");
    ASSERT_TRUE(relay && relay->Ok());
    auto r = RunPair(pair, NetnsPair::A, "127.0.0.1", NetnsPair::A,
                     {.relay = relay->Addr(), .bytes = k20MiB});
    SCOPED_TRACE("host:\n" + r.host + "peer:\n" + r.peer);
    // Only the echo gives a candidate: one address each.
    const std::string own = ReportValue(r.host, "own");
    EXPECT_TRUE(own.starts_with("{\"udp\":[\"127.0.0.1:")) << own;
    // Addresses in the list are separated by commas, so none means exactly one address.
    EXPECT_EQ(std::count(own.begin(), own.end(), ','), 0) << own;
    EXPECT_EQ(ReportValue(r.host, "direct"), "1");
    EXPECT_EQ(ReportValue(r.host, "sent"), std::to_string(k20MiB));
    EXPECT_EQ(ReportValue(r.host, "flush"), "ok");
    EXPECT_EQ(ReportValue(r.peer, "punched"), "1");
    EXPECT_EQ(ReportValue(r.peer, "received"), std::to_string(k20MiB));
    EXPECT_EQ(ReportValue(r.peer, "intact"), "1");
    EXPECT_GE(relay->Count("echo "), 2u) << "both sides asked the echo";
}

TEST(DirectPath, TwoProcessesAcrossTwoNamespaces) {
    NetnsPair pair;
    if (!pair.Ok()) GTEST_SKIP() << pair.Error();
    const std::string a = NetnsPair::kAddr[NetnsPair::A];
    // The relay listens on side A's veth address, not on loopback, so that side B can reach it
    // too.
    auto relay = RelayIn(pair, NetnsPair::A, a);
    ASSERT_TRUE(relay && relay->Ok());
    auto r =
        RunPair(pair, NetnsPair::A, a, NetnsPair::B, {.relay = relay->Addr(), .bytes = k20MiB});
    SCOPED_TRACE("host:\n" + r.host + "peer:\n" + r.peer);
    const std::string own = ReportValue(r.host, "own");
    EXPECT_TRUE(own.starts_with("{\"udp\":[\"" + a + ":")) << own;
    EXPECT_EQ(ReportValue(r.host, "direct"), "1");
    EXPECT_EQ(ReportValue(r.host, "flush"), "ok");
    EXPECT_EQ(ReportValue(r.peer, "received"), std::to_string(k20MiB));
    EXPECT_EQ(ReportValue(r.peer, "intact"), "1");
}

TEST(DirectPath, SilentPeerMakesThePathNotReady) {
    NetnsPair pair;
    if (!pair.Ok()) GTEST_SKIP() << pair.Error();
    const std::string a = NetnsPair::kAddr[NetnsPair::A];
    // No relay and no payload: the sides find each other by their veth addresses alone. The host
    // counts 1 s without traffic as silence and gets up to 60 s to notice it.
    PairRun run;
    run.silence = 1s;
    run.expectSilence = 60s;
    run.goSilent = true;
    auto r = RunPair(pair, NetnsPair::A, a, NetnsPair::B, run);
    SCOPED_TRACE("host:\n" + r.host + "peer:\n" + r.peer);
    // These two show that the path did work at first, so the zeros below come from the silence and
    // not from a failed punch.
    EXPECT_EQ(ReportValue(r.peer, "punched"), "1");
    EXPECT_EQ(ReportValue(r.host, "direct"), "1");
    EXPECT_EQ(ReportValue(r.host, "ready_after_silence"), "0");
    EXPECT_EQ(ReportValue(r.host, "stream_after_silence"), "0");
    EXPECT_EQ(ReportValue(r.peer, "done"), "done");
}

}  // namespace
