/*
 * Checks that listening waits for a busy port and logs this sparingly, and that TCP options reach
 * both dialled and accepted sockets. The busy port is held by a forked child, which passes its
 * number over a pipe and frees it by exiting. The option tests read the values back from the
 * kernel instead of relying on the tuning calls' word.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/log.h"
#include "proto/listen.h"

namespace {

using namespace std::chrono_literals;

// Another process holds a port for a while; ListenRetry waits it out.
TEST(ListenRetry, WaitsForPortHeldByAnotherProcess) {
    // The pipe also sets the order: the parent's read blocks until the child is already listening.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address is zeroed, so its port is 0 and the kernel picks a free one; the number is
        // read back afterwards.
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0)
            _exit(1);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        const int port = ntohs(a.sin_port);
        [[maybe_unused]] auto n = ::write(ready[1], &port, sizeof port);
        ::usleep(700 * 1000);
        // Exiting closes the socket and frees the port. _exit skips the cleanup of the test
        // process copied by fork.
        _exit(0);
    }
    ::close(ready[1]);
    int port = 0;
    // If the child failed before writing, no write end is left open, so the read returns 0 and the
    // test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(ready[0]);

    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    const base::Done never;
    // The delays add up to 300 ms while the port is held for about 700, so retrying has to go on
    // after the list runs out.
    auto ln = proto::ListenRetry("tcp4", "127.0.0.1:" + std::to_string(port), "Пульт", never,
                                 {50ms, 50ms, 200ms});
    base::SetLogSink(std::move(old));
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(ln) << ln.error().Message();
    EXPECT_EQ((*ln)->Port(), port);
    // One line when the port is first found busy and one when it is free; the attempts between
    // them stay silent.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("Пульт: порт занят ("), std::string::npos);
    EXPECT_NE(log[0].find("), ждём — обычно это другой наш же экземпляр"), std::string::npos);
    EXPECT_NE(log[1].find("Пульт: порт освободился, слушаем"), std::string::npos);
}

TEST(ListenRetry, FreePortNoLog) {
    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    const base::Done never;
    auto ln = proto::ListenRetry("tcp4", "127.0.0.1:0", "Экран", never);
    auto pc = proto::ListenPacketRetry("udp4", "127.0.0.1:0", "Обнаружение", never);
    base::SetLogSink(std::move(old));
    EXPECT_TRUE(ln);
    EXPECT_TRUE(pc);
    EXPECT_TRUE(log.empty());
}

// The trace prints the option's number, since the same check runs for several options.
void ExpectTuned(int fd) {
    struct Option {
        int level, name, want;
    };
    for (const Option o :
         {Option{IPPROTO_TCP, TCP_NODELAY, 1}, Option{SOL_SOCKET, SO_KEEPALIVE, 1},
          Option{IPPROTO_TCP, TCP_KEEPIDLE, 10}, Option{IPPROTO_TCP, TCP_KEEPINTVL, 10},
          Option{IPPROTO_TCP, TCP_KEEPCNT, 3}}) {
        SCOPED_TRACE(o.name);
        int v = 0;
        socklen_t len = sizeof v;
        ASSERT_EQ(::getsockopt(fd, o.level, o.name, &v, &len), 0);
        EXPECT_EQ(v, o.want);
    }
}

TEST(TuneTCP, SetsNoDelayAndKeepAlive) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto c = base::Dial("tcp4", (*ln)->Addr(), 1s);
    ASSERT_TRUE(c);
    proto::TuneTCP(**c);
    ExpectTuned((*c)->NativeHandle());
}

TEST(TuneTCP, AcceptedConnectionsInheritTheListenersTuning) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    // Tuning comes before the dial, because a connection takes its options from the listener as it
    // is set up.
    proto::TuneListener(**ln);
    auto c = base::Dial("tcp4", (*ln)->Addr(), 1s);
    ASSERT_TRUE(c);
    auto s = (*ln)->Accept();
    ASSERT_TRUE(s);
    ExpectTuned((*s)->NativeHandle());
}

}  // namespace
