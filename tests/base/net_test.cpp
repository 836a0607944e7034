#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/done.h"
#include "base/net.h"
#include "base/scopeexit.h"
#include "support/blackhole.h"
#include "support/tcppair.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

using Pair = testing_support::TcpPair;

Pair Connect() {
    auto p = testing_support::ConnectLoopback();
    EXPECT_TRUE(p.client && p.server);
    return p;
}

TEST(Net, ReadWriteEofAndDeadline) {
    auto p = Connect();
    const std::string msg = "hello";
    ASSERT_TRUE(base::WriteText(*p.client, msg));
    std::uint8_t buf[5];
    ASSERT_TRUE(base::ReadFull(*p.server, buf));
    EXPECT_EQ(std::string(buf, buf + 5), msg);

    p.server->SetReadDeadline(base::After(50ms));
    auto r = p.server->Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kTimeout));

    p.server->SetReadDeadline(base::kNoDeadline);
    p.client->CloseWriteForTests();
    r = p.server->Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kEOF));
}

TEST(Net, CloseAndDeadlineWakeBlockedReader) {
    auto p = Connect();
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        p.server->Close();
    });
    std::uint8_t buf[1];
    auto r = p.server->Read(buf);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kClosed));

    auto q = Connect();
    std::thread t2([&] {
        std::this_thread::sleep_for(50ms);
        q.server->SetReadDeadline(base::Clock::now());
    });
    r = q.server->Read(buf);
    t2.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kTimeout));
}

// Every way of ending a wait reaches a thread blocked in it: a close, or a
// deadline moved into the past, on reads and writes of TCP and reads of UDP.
TEST(Net, EveryWakerEndsABlockedWait) {
    struct Case {
        const char* name;
        bool write;  // the wait is a write blocked on a full socket
        bool udp;
        bool close;  // else the deadline is moved to now
    };
    for (const Case c : {Case{"tcp write, deadline", true, false, false},
                         Case{"tcp write, close", true, false, true},
                         Case{"udp read, deadline", false, true, false},
                         Case{"udp read, close", false, true, true}}) {
        SCOPED_TRACE(c.name);
        Pair p;
        std::unique_ptr<base::UdpConn> u;
        if (c.udp) {
            auto l = base::ListenPacket("udp4", "127.0.0.1:0");
            ASSERT_TRUE(l);
            u = std::move(*l);
        } else {
            p = Connect();
        }
        std::atomic<bool> blocked{false};
        std::thread waker([&] {
            while (!blocked.load())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
            if (c.udp) {
                c.close ? u->Close() : u->SetReadDeadline(base::Clock::now());
            } else {
                c.close ? p.server->Close() : p.server->SetWriteDeadline(base::Clock::now());
            }
        });
        base::Status st;
        if (c.udp) {
            std::uint8_t buf[16];
            blocked = true;
            auto r = u->ReadFrom(buf);
            st = r ? base::Status{} : base::Fail(r.error());
        } else {
            // Nobody reads the other end: the writes fill both socket
            // buffers and then block.
            const std::vector<std::uint8_t> chunk(1 << 20);
            blocked = true;
            for (int i = 0; i < 1024 && st; ++i)
                st = p.server->Write(chunk);
        }
        waker.join();
        ASSERT_FALSE(st);
        EXPECT_TRUE(base::Is(st.error(), c.close ? base::kClosed : base::kTimeout));
    }
}

TEST(Net, ListenerCloseWakesAccept) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        (*ln)->Close();
    });
    auto c = (*ln)->Accept();
    t.join();
    ASSERT_FALSE(c);
    EXPECT_TRUE(base::Is(c.error(), base::kClosed));
}

TEST(Net, PortHeldStaysBusy) {
    auto a = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(a);
    auto b = base::Listen("tcp4", (*a)->Addr());
    EXPECT_FALSE(b);
}

// A port on which nothing listens: a listener's, once closed.
int ClosedPort(const char* network, const char* addr) {
    auto ln = base::Listen(network, addr);
    EXPECT_TRUE(ln);
    return ln ? (*ln)->Port() : 0;
}

base::SockAddr Addr(const std::string& addr) {
    auto a = base::ResolveAddr("tcp", addr);
    EXPECT_TRUE(a);
    return a ? *a : base::SockAddr{};
}

TEST(Dial, TriesEveryAddressInTurn) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    const std::string live = (*ln)->Addr();
    const std::string refusing = "[::1]:" + std::to_string(ClosedPort("tcp6", "[::1]:0"));
    const std::string refusing4 = "127.0.0.1:" + std::to_string(ClosedPort("tcp4", "127.0.0.1:0"));

    std::vector<std::string> asked;
    const auto lookup = [&](const std::vector<std::string>& addrs) {
        return
            [&asked, addrs](std::string_view network, const std::string& host,
                            const std::string& port) -> base::Result<std::vector<base::SockAddr>> {
                asked.push_back(std::string(network) + " " + host + " " + port);
                std::vector<base::SockAddr> out;
                for (const auto& a : addrs)
                    out.push_back(Addr(a));
                return out;
            };
    };

    auto c = base::DialVia(lookup({refusing, live}), "tcp", "two.test:80", 5s);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ((*c)->RemoteAddr(), live);
    auto served = (*ln)->Accept();
    ASSERT_TRUE(served);
    EXPECT_EQ((*served)->RemoteAddr(), (*c)->LocalAddr());
    EXPECT_EQ(asked, std::vector<std::string>{"tcp two.test 80"});

    // Every address refuses: the first one's error, the dial named in front.
    auto none = base::DialVia(lookup({refusing, refusing4}), "tcp", "two.test:80", 5s);
    ASSERT_FALSE(none);
    EXPECT_TRUE(base::IsSys(none.error(), ECONNREFUSED));
    EXPECT_TRUE(none.error().Message().starts_with("dial tcp two.test:80: connect: "))
        << none.error().Message();

    // No address at all.
    auto empty = base::DialVia(lookup({}), "tcp", "none.test:80", 5s);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Message(), "dial tcp none.test:80: lookup none.test: no such host");
}

TEST(Dial, LiteralAddressesAreNeverLookedUp) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    const int port = (*ln)->Port();
    int lookups = 0;
    const base::LookupFunc lookup =
        [&](std::string_view, const std::string&,
            const std::string&) -> base::Result<std::vector<base::SockAddr>> {
        ++lookups;
        return base::Fail(base::Error("no lookups here"));
    };
    for (const std::string& addr :
         {"127.0.0.1:" + std::to_string(port), ":" + std::to_string(port)}) {
        SCOPED_TRACE(addr);
        auto c = base::DialVia(lookup, "tcp4", addr, 5s);
        ASSERT_TRUE(c) << c.error().Message();
        EXPECT_TRUE((*ln)->Accept());
    }
    EXPECT_EQ(lookups, 0);
    auto named = base::DialVia(lookup, "tcp4", "localhost:" + std::to_string(port), 5s);
    ASSERT_FALSE(named);
    EXPECT_EQ(lookups, 1);
}

// A lookup that never ends within the limit: the dial gives up on time,
// and the lookup finishes later on its own without touching the caller.
TEST(Dial, TimeLimitCoversTheLookup) {
    struct Gate {
        base::Done open, returned;
    };
    auto gate = std::make_shared<Gate>();
    const base::LookupFunc stuck =
        [gate](std::string_view, const std::string&,
               const std::string&) -> base::Result<std::vector<base::SockAddr>> {
        gate->open.Wait();
        gate->returned.Raise();
        return std::vector<base::SockAddr>{};
    };
    auto c = base::DialVia(stuck, "tcp", "slow.test:80", 100ms);
    ASSERT_FALSE(c);
    EXPECT_TRUE(base::Is(c.error(), base::kTimeout));
    EXPECT_EQ(c.error().Message(), "dial tcp slow.test:80: lookup slow.test: i/o timeout");
    EXPECT_FALSE(gate->returned.Raised());
    gate->open.Raise();
    gate->returned.Wait();

    // The system's resolver takes the same road.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto local = base::Dial("tcp", "localhost:" + std::to_string((*ln)->Port()), 5s);
    ASSERT_TRUE(local) << local.error().Message();
    EXPECT_EQ((*local)->RemoteAddr(), (*ln)->Addr());
}

// A stop ends a dial wherever it waits: before it starts, in a name lookup
// that would never end, and in a connect to an address that never answers.
// No time limit is set, so only the stop can end these dials.
TEST(Dial, StopEndsTheDialAtOnce) {
    testing_support::Blackhole hole;
    ASSERT_TRUE(hole.ok());
    struct Gate {
        base::Done entered, open;
    };
    auto gate = std::make_shared<Gate>();
    const base::ScopeExit release([gate] { gate->open.Raise(); });
    const base::LookupFunc stuck =
        [gate](std::string_view, const std::string&,
               const std::string&) -> base::Result<std::vector<base::SockAddr>> {
        gate->entered.Raise();
        gate->open.Wait();
        return std::vector<base::SockAddr>{};
    };
    const struct {
        const char* name;
        std::string addr;
        std::string wantPrefix;
    } cases[] = {
        {"lookup", "stuck.test:80", "dial tcp stuck.test:80: lookup stuck.test: "},
        {"connect", hole.Addr(), "dial tcp " + hole.Addr() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        std::optional<base::Result<std::unique_ptr<base::TcpConn>>> got;
        std::thread dialer(
            [&] { got = base::DialVia(stuck, "tcp", c.addr, {}, stop.get_token()); });
        const bool underWay =
            c.addr == hole.Addr() ? hole.WaitConnecting() : gate->entered.WaitFor(20s);
        stop.request_stop();
        dialer.join();
        ASSERT_TRUE(underWay);
        ASSERT_TRUE(got && !*got);
        EXPECT_TRUE(base::Is(got->error(), base::kClosed));
        EXPECT_EQ(got->error().Message(), c.wantPrefix + "отменено");
    }

    // A stop requested before the dial: no connection is even tried.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    std::stop_source early;
    early.request_stop();
    auto c = base::Dial("tcp", (*ln)->Addr(), 5s, early.get_token());
    ASSERT_FALSE(c);
    EXPECT_TRUE(base::Is(c.error(), base::kClosed));
    auto live = base::Dial("tcp", (*ln)->Addr(), 5s);
    ASSERT_TRUE(live);
    auto served = (*ln)->Accept();
    ASSERT_TRUE(served);
    // The one connection accepted is the live dial's, not an earlier one.
    EXPECT_EQ((*served)->RemoteAddr(), (*live)->LocalAddr());
}

// A local stream socket bound at a path or under an abstract name ('@'),
// listening with the given backlog when listen is set.
base::Fd unixSocket(const std::string& where, bool listen, int backlog = 4) {
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, where.data(), where.size());
    const bool abstract = where.starts_with('@');
    if (abstract) a.sun_path[0] = '\0';
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size() + (abstract ? 0 : 1));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) != 0) return {};
    if (listen && ::listen(fd.get(), backlog) != 0) return {};
    return fd;
}

// Each way a local socket meets a dial: one that takes it (by path or by
// abstract name) carries bytes, a missing one and one nobody listens on say
// which, and one with no room left for a pending connection keeps the dial
// waiting until its limit.
TEST(Dial, UnixSocketsByPathAndAbstractName) {
    testing_support::TempDir dir;
    const std::string abstract = "@" + dir / "abstract";
    const base::Fd byPath = unixSocket(dir / "listening", true);
    const base::Fd byName = unixSocket(abstract, true);
    const base::Fd bound = unixSocket(dir / "bound", false);
    // Backlog 0 leaves room for one pending connection: fill it.
    const base::Fd full = unixSocket(dir / "full", true, 0);
    ASSERT_TRUE(byPath.valid() && byName.valid() && bound.valid() && full.valid());
    std::vector<std::unique_ptr<base::TcpConn>> pending;
    for (;;) {
        auto c = base::DialUnix(dir / "full", 50ms);
        if (!c) break;
        pending.push_back(std::move(*c));
        ASSERT_LT(pending.size(), 64U) << "the backlog never filled";
    }
    struct Case {
        std::string where;
        const base::Fd* server;  // accepts and echoes; null: the dial fails
        int sys;                 // errno of the failure; 0: the time limit
    } cases[] = {
        {dir / "listening", &byPath, 0},
        {abstract, &byName, 0},
        {dir / "missing", nullptr, ENOENT},
        {dir / "bound", nullptr, ECONNREFUSED},
        {"@" + dir / "unbound", nullptr, ECONNREFUSED},
        {dir / "full", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto conn = base::DialUnix(c.where, 200ms);
        if (c.server == nullptr) {
            ASSERT_FALSE(conn);
            if (c.sys != 0) {
                EXPECT_TRUE(base::IsSys(conn.error(), c.sys)) << conn.error().Message();
            } else {
                EXPECT_TRUE(base::Is(conn.error(), base::kTimeout)) << conn.error().Message();
            }
            continue;
        }
        ASSERT_TRUE(conn) << conn.error().Message();
        base::Fd accepted(::accept(c.server->get(), nullptr, nullptr));
        ASSERT_TRUE(accepted.valid());
        ASSERT_TRUE(base::WriteText(**conn, "ping"));
        char got[4] = {};
        ASSERT_EQ(::recv(accepted.get(), got, sizeof got, MSG_WAITALL), 4);
        EXPECT_EQ(std::string(got, 4), "ping");
    }
}

TEST(Net, SplitHostPort) {
    auto a = base::SplitHostPort("[::1]:80");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, "::1");
    auto b = base::SplitHostPort(":8889");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->first, "");
    EXPECT_EQ(b->second, "8889");
    EXPECT_FALSE(base::SplitHostPort("nohost"));
    EXPECT_FALSE(base::SplitHostPort("::1:80"));
}

TEST(Net, UdpRoundTrip) {
    auto a = base::ListenPacket("udp4", "127.0.0.1:0");
    auto b = base::ListenPacket("udp4", "127.0.0.1:0");
    ASSERT_TRUE(a && b);
    auto to = base::ResolveAddr("udp4", (*b)->Addr());
    ASSERT_TRUE(to);
    const std::uint8_t msg[] = {1, 2, 3};
    ASSERT_TRUE((*a)->WriteTo(msg, *to));
    std::uint8_t buf[16];
    (*b)->SetReadDeadline(base::After(2s));
    auto p = (*b)->ReadFrom(buf);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size, 3u);
    EXPECT_EQ(p->from.String(), (*a)->Addr());
}

TEST(Done, RaiseWakesWaiters) {
    base::Done d;
    EXPECT_FALSE(d.WaitFor(1ms));
    std::thread t([&] { d.Raise(); });
    d.Wait();
    t.join();
    EXPECT_TRUE(d.Raised());
    d.Raise();
}

}  // namespace
