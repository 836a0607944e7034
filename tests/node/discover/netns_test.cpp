// Discovery and Wake-on-LAN between two network namespaces of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <thread>

#include "base/fd.h"
#include "node/lan/answer.h"
#include "node/lan/wol.h"
#include "proto/discover.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on.
#define NEED_NETNS(ns) \
    if (!(ns).Ok()) GTEST_SKIP() << "no network namespaces: " << (ns).Error()

// A network namespace belongs to a thread, so each side enters its own in a short-lived thread and
// the test's main thread stays where it was. One host in A answers discovery, and a viewer in B
// searches twice: by number, which must end early, and with number 0, which runs its full second
// and collects whoever answers.
TEST(DiscoveryNetns, NumberAnswersEndTheSearchEarly) {
    NetnsPair ns;
    NEED_NETNS(ns);
    std::unique_ptr<base::UdpConn> sock;
    // A socket stays in the namespace it was created in. Once this thread has bound it in A, the
    // serving thread can use it without entering A itself.
    std::thread host([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::A));
        auto s = base::ListenPacket("udp4", "0.0.0.0:8888");
        ASSERT_TRUE(s) << s.error().Message();
        sock = std::move(*s);
    });
    host.join();
    // A failed ASSERT inside a thread leaves only that thread's lambda, so the result is checked
    // again here before the socket is used.
    ASSERT_TRUE(sock);
    std::thread serve([&] {
        (void)node::ServeDiscovery(*sock, [] {
            proto::DiscoverReply r;
            r.ID = "00000000000000aa";
            r.Name = "a";
            r.Num = 123456789;
            return r;
        });
    });

    std::vector<proto::Discovered> byNumber, all;
    std::thread viewer([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        // A search far longer than the test's own time limit: only the
        // number's answer can end it.
        byNumber = proto::DiscoverPeerNumber(3600s, 123456789);
        all = proto::DiscoverPeerNumber(1s, 0);
    });
    viewer.join();
    // Closing the socket is what ends ServeDiscovery, so it must come before the join, which would
    // otherwise wait forever.
    sock->Close();
    serve.join();

    // The reply carries no address; the one expected here, that of A, is added on the viewer's
    // side.
    const proto::Discovered want{"00000000000000aa",  "a",   "",
                                 NetnsPair::kAddr[0], false, 123456789};
    ASSERT_EQ(byNumber.size(), 1u);
    EXPECT_EQ(byNumber[0], want);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], want);
}

// A receiver in A collects what Wake sends from B and counts the packets by destination address.
// The receiver is bound before the viewer starts, because a datagram sent to a port nobody has
// bound is lost.
TEST(WakeNetns, MagicPacketToEveryBroadcastTwice) {
    NetnsPair ns;
    NEED_NETNS(ns);
    base::Fd fd;
    std::thread setup([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::A));
        fd = base::Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        // The wake packets are identical whichever broadcast address they go to, so only the
        // destination reported by IP_PKTINFO can tell them apart.
        ASSERT_EQ(::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one), 0);
        sockaddr_in a{};
        // The address stays zero, which is INADDR_ANY; a socket bound to A's own address would not
        // receive broadcasts.
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval tv{30, 0};  // a missing packet fails the test rather than hanging it
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    });
    setup.join();
    ASSERT_TRUE(fd.valid());

    const base::Bytes mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::vector<std::string> errors;
    bool woke = false;
    std::thread viewer([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        // One length too short and one too long: Wake must refuse both with an error giving the
        // length it got.
        for (std::size_t n : {5u, 8u}) {
            auto r = node::Wake(base::Bytes(n, 0x01));
            errors.push_back(r ? "" : r.error().Message());
        }
        woke = node::Wake(mac).has_value();
        // The end marker, sent after the wake packets over the same link.
        base::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        ::inet_pton(AF_INET, NetnsPair::kAddr[0], &to.sin_addr);
        ::sendto(s.get(), "end", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
    viewer.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"адрес должен быть из шести байт, а не из 5",
                                                "адрес должен быть из шести байт, а не из 8"}));
    EXPECT_TRUE(woke);

    auto want = node::magicPacket(mac);
    ASSERT_TRUE(want);
    // Six bytes of 0xff and sixteen copies of the six-byte address: 6 + 16 * 6 = 102.
    ASSERT_EQ(want->size(), 102u);
    std::map<std::string, int> seen;
    for (;;) {
        std::uint8_t buf[512];
        // The CMSG macros read cmsghdr structures straight out of this buffer, so it needs their
        // alignment.
        alignas(cmsghdr) char ctrl[256];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctrl;
        // recvmsg overwrites this length with what it used, so the header is built anew for each
        // packet.
        msg.msg_controllen = sizeof ctrl;
        const ssize_t n = ::recvmsg(fd.get(), &msg, 0);
        // A receive timeout returns -1 and ends the test here.
        ASSERT_GT(n, 0) << "the end marker never came";
        if (std::string_view(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)) == "end")
            break;
        EXPECT_EQ(base::Bytes(buf, buf + n), *want);
        // A packet without destination information is counted under "?", which makes the final
        // comparison fail.
        std::string dst = "?";
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
                dst = text;
            }
        }
        ++seen[dst];
    }
    // Two packets to each of two addresses, and no others: the refused addresses sent nothing.
    EXPECT_EQ(seen,
              (std::map<std::string, int>{{"255.255.255.255", 2}, {NetnsPair::kBroadcast, 2}}));
}

// Compares the broadcast addresses used for discovery with those used for waking, first with the
// pair's own address only, then with two more on the same device. The lists are read in a new
// thread each time, since they depend on the namespace of the calling thread.
TEST(BroadcastNetns, AddressListsOfANamespace) {
    NetnsPair ns;
    NEED_NETNS(ns);
    std::vector<std::string> discover, wake;
    std::thread t([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        discover = proto::BroadcastAddrs();
        wake = node::broadcastAddresses();
    });
    t.join();
    // Loopback is left out of both.
    EXPECT_EQ(discover, std::vector<std::string>{NetnsPair::kBroadcast});
    EXPECT_EQ(wake, std::vector<std::string>{NetnsPair::kBroadcast});

    // A /32 adds nothing to the wake list; a link-local address nothing to discovery.
    ASSERT_EQ(ns.Command(NetnsPair::B, {"ip", "addr", "add", "10.8.0.5/32", "dev", "zmb"}), 0);
    ASSERT_EQ(ns.Command(NetnsPair::B, {"ip", "addr", "add", "169.254.3.4/16", "dev", "zmb"}), 0);
    std::thread u([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        discover = proto::BroadcastAddrs();
        wake = node::broadcastAddresses();
    });
    u.join();
    EXPECT_EQ(discover, (std::vector<std::string>{NetnsPair::kBroadcast, "10.8.0.5"}));
    EXPECT_EQ(wake, (std::vector<std::string>{NetnsPair::kBroadcast, "169.254.255.255"}));
}

}  // namespace
