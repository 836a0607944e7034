/*
 * Checks the encrypted datagram link that carries kinds and payloads between a host and a peer.
 * Both ends derive a key and a salt for each direction from the same 32-byte export, and a
 * datagram is an 8-byte sequence in clear followed by the sealed kind and payload. Several tests
 * put a plain socket in place of one end, to see the exact bytes sent or to inject prepared ones.
 * The replay window, which decides whether a sequence is new, is also tested on its own.
 */
#include "node/udp/udplink.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "base/net.h"
#include "node/udp/keys.h"
#include "node/udp/replay.h"
#include "proto/aead.h"
#include "proto/secureconn.h"
#include "support/udppeer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HostLink;
using testing_support::PeerLink;

// Takes two digits at a time, so "6108f739" gives four bytes; a single digit left at the end is
// ignored.
base::Bytes Hex(std::string_view h) {
    base::Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// The export of the known-answer vector: bytes 0 to 31.
base::Bytes TestExport() {
    base::Bytes e(32);
    std::iota(e.begin(), e.end(), 0);
    return e;
}

std::unique_ptr<base::UdpConn> Socket() {
    // Port 0 lets the system choose a free one, so tests do not collide.
    auto s = base::ListenPacket("udp4", "127.0.0.1:0");
    EXPECT_TRUE(s) << s.error().Message();
    return s ? std::move(*s) : nullptr;
}

base::SockAddr AddrOf(const base::UdpConn& c) {
    auto a = base::ResolveAddr("udp4", c.Addr());
    EXPECT_TRUE(a);
    return *a;
}

// One raw datagram from c, or an empty buffer after 5 s.
base::Bytes RawRead(base::UdpConn& c) {
    std::uint8_t buf[2048];
    // The deadline turns a datagram that never comes into a failed comparison instead of a hang.
    c.SetReadDeadline(base::After(5s));
    auto p = c.ReadFrom(buf);
    if (!p) return {};
    return base::Bytes(buf, buf + p->size);
}

// Folds the leading eight bytes, most significant first. An empty buffer from a timed-out RawRead
// gives 0, which no case here expects.
std::uint64_t SeqOf(const base::Bytes& d) {
    std::uint64_t s = 0;
    for (int i = 0; i < 8 && i < static_cast<int>(d.size()); ++i)
        s = s << 8 | d[i];
    return s;
}

// Values computed outside this code base (Python's hmac and hashlib for
// HKDF-SHA-256, the cryptography package for AES-256-GCM) from the export
// 00 01 .. 1f and the constants in keys.h.
constexpr std::string_view kH2PKey =
    "3f02d0b6cd76e242920fabb21c182111f633d0f66e5d0ee61ea7d20b6626f1c4";
constexpr std::string_view kP2HKey =
    "f1361b4d5eca81b8bb19bd2c06fb3208cff7169693b3fd79479de4858078eedb";
constexpr std::string_view kH2PSalt = "6108f739";
constexpr std::string_view kP2HSalt = "ce7311d1";
// The host's first datagram: sequence 1, kind 0, payload "hi".
constexpr std::string_view kHostHi = "0000000000000001019c566911e7ac026eb22608691e1aaee8d7d7";
// A peer's datagram: sequence 2, kind 4, payload 00 00 00 00 "abc".
constexpr std::string_view kPeerData =
    "0000000000000002ec1f1dd3f9f1499765b137ffbc7af443092ac708cd231f83";

TEST(UDPKeys, KnownAnswer) {
    auto s = node::deriveUDPSecrets(TestExport());
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->HostToPeerKey, Hex(kH2PKey));
    EXPECT_EQ(s->PeerToHostKey, Hex(kP2HKey));
    // The salts are fixed-size arrays, copied into Bytes to compare with the decoded text.
    EXPECT_EQ(base::Bytes(s->HostToPeerSalt.begin(), s->HostToPeerSalt.end()), Hex(kH2PSalt));
    EXPECT_EQ(base::Bytes(s->PeerToHostSalt.begin(), s->PeerToHostSalt.end()), Hex(kP2HSalt));
}

TEST(UDPLink, KnownAnswerDatagrams) {
    auto host = HostLink(TestExport(), Socket());
    ASSERT_TRUE(host);
    auto raw = Socket();
    const std::string hi = "hi";
    // Sequence, kind, two payload bytes and tag make 8 + 1 + 2 + 16 = 27 bytes. The nonce comes
    // from the salt and the sequence, with nothing random, so the whole datagram can be compared.
    ASSERT_TRUE((*host)->WriteTo(node::kUDPPunch, base::AsBytes(hi), AddrOf(*raw)));
    EXPECT_EQ(RawRead(*raw), Hex(kHostHi));

    // Sequence 2 is the first one the host sees: a gap before it is no reason to refuse.
    ASSERT_TRUE(raw->WriteTo(Hex(kPeerData), AddrOf((*host)->SocketForTests())));
    auto d = (*host)->Read(base::After(5s));
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->Kind, node::kUDPData);
    EXPECT_EQ(base::Bytes(d->Payload.begin(), d->Payload.end()),
              (base::Bytes{0, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(d->From.String(), raw->Addr());
}

TEST(UDPLink, SizesAndSequenceNumbers) {
    auto host = HostLink(TestExport(), Socket());
    auto peer = PeerLink(TestExport(), Socket());
    ASSERT_TRUE(host && peer);
    auto raw = Socket();

    // No peer yet: refused before a number is taken.
    auto w = (*host)->Write(node::kUDPData, base::Bytes(3));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Message(), "собеседник неизвестен");
    // Too long: refused before a number is taken.
    auto big = (*host)->WriteTo(node::kUDPData, base::Bytes(1200), AddrOf(*raw));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().Message(), "пакет длиннее допустимого: 1200");

    // Each datagram is 25 bytes longer than its payload: 8 for the sequence, 1 for the kind and 16
    // for the tag. Starting at 1 proves that the two refused sends above used no number.
    const struct {
        std::size_t payload;
        std::size_t datagram;
        std::uint64_t seq;
    } cases[] = {{1199, 1224, 1}, {0, 25, 2}, {10, 35, 3}};
    (*host)->SetRemote(AddrOf(*raw));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        base::Bytes p(c.payload, 0x5a);
        ASSERT_TRUE((*host)->Write(node::kUDPData, p));
        const base::Bytes d = RawRead(*raw);
        EXPECT_EQ(d.size(), c.datagram);
        EXPECT_EQ(SeqOf(d), c.seq);
    }

    // A send that the socket refuses (an IPv6 destination on an IPv4
    // socket) has still used its number.
    auto v6 = base::ResolveAddr("udp6", "[::1]:9");
    ASSERT_TRUE(v6);
    EXPECT_FALSE((*host)->WriteTo(node::kUDPData, base::Bytes(1), *v6));
    ASSERT_TRUE((*host)->Write(node::kUDPData, base::Bytes(1)));
    // The three cases used 1 to 3 and the refused send 4. A number is spent even on failure
    // because it forms the nonce, and AES-GCM must not seal two messages with the same nonce under
    // one key.
    EXPECT_EQ(SeqOf(RawRead(*raw)), 5u);

    // The largest payload arrives whole at the peer.
    (*host)->SetRemote(AddrOf((*peer)->SocketForTests()));
    base::Bytes full(1199);
    // The values wrap at 256, so the payload repeats 0 to 255.
    std::iota(full.begin(), full.end(), 0);
    ASSERT_TRUE((*host)->Write(node::kUDPData, full));
    auto got = (*peer)->Read(base::After(5s));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(base::Bytes(got->Payload.begin(), got->Payload.end()), full);
}

TEST(ReplayWindow, Cases) {
    // The window remembers the highest sequence and the 64 below it. With 100 highest, 36 is still
    // accepted once and 35 is too old. After a jump from 1 to 200, 137 is new and 135 is 65 below.
    // From 10 to 74, 10 sits on the edge and is still known as seen.
    const struct {
        const char* name;
        std::vector<std::pair<std::uint64_t, bool>> steps;
    } cases[] = {
        {"zero never", {{0, false}, {1, true}, {0, false}}},
        {"in order once", {{1, true}, {2, true}, {2, false}, {1, false}}},
        {"out of order within 64", {{10, true}, {5, true}, {7, true}, {5, false}, {9, true}}},
        {"64 below is the edge", {{100, true}, {36, true}, {36, false}, {35, false}}},
        {"jump of 64 or more clears",
         {{1, true}, {200, true}, {137, true}, {137, false}, {135, false}, {199, true}}},
        {"jump of exactly 64 keeps the old highest", {{10, true}, {74, true}, {10, false}}},
        {"jump of 63 shifts", {{10, true}, {9, true}, {73, true}, {10, false}, {9, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh window, so its steps depend only on one another.
        node::ReplayWindow w;
        for (const auto& [s, want] : c.steps)
            EXPECT_EQ(w.Accept(s), want) << "sequence " << s;
    }
}

// Datagrams that must never be read: each is sent in turn, and the link's
// reader sees nothing but its deadline.
TEST(UDPLink, DropsWhatDoesNotBelong) {
    auto host = HostLink(TestExport(), Socket());
    ASSERT_TRUE(host);
    auto raw = Socket();
    const base::SockAddr to = AddrOf((*host)->SocketForTests());

    auto s = node::deriveUDPSecrets(TestExport());
    ASSERT_TRUE(s);
    // Builds a datagram by hand, so key, salt and sequence can be mismatched at will. With
    // alterSeq the lowest bit flips after sealing: 10 travels as 11 while the nonce was made for
    // 10, and the tag no longer fits.
    auto seal = [](const base::Bytes& key, const proto::Salt& salt, std::uint64_t seq,
                   base::Bytes plain, bool alterSeq = false) {
        auto a = proto::Aead::Create(key);
        base::Bytes d(8 + plain.size() + 16);
        for (int i = 0; i < 8; ++i)
            d[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
        EXPECT_TRUE(a->Seal(proto::NonceFor(salt, seq), plain, d.data() + 8));
        if (alterSeq) d[7] ^= 1;
        return d;
    };
    const base::Bytes good = seal(s->PeerToHostKey, s->PeerToHostSalt, 7, {node::kUDPData, 1});
    ASSERT_TRUE(raw->WriteTo(good, to));
    // Has to be read before the cases run: only then is the same datagram a replay, with 7 the
    // highest sequence seen.
    auto first = (*host)->Read(base::After(5s));
    ASSERT_TRUE(first) << first.error().Message();

    // The cases fail for different reasons: a sequence already seen, a tag that does not verify, a
    // plaintext without even a kind byte, too few bytes for a tag. The last one seals 1300 bytes
    // into 1324, a hundred more than the largest datagram the link sends.
    const struct {
        const char* name;
        base::Bytes datagram;
    } cases[] = {
        {"replayed verbatim", good},
        {"other direction's key", seal(s->HostToPeerKey, s->PeerToHostSalt, 8, {4, 1})},
        {"other direction's salt", seal(s->PeerToHostKey, s->HostToPeerSalt, 9, {4, 1})},
        {"sequence altered", seal(s->PeerToHostKey, s->PeerToHostSalt, 10, {4, 1}, true)},
        {"empty plaintext", seal(s->PeerToHostKey, s->PeerToHostSalt, 11, {})},
        {"eight bytes", base::Bytes(8, 1)},
        {"garbage", base::Bytes(300, 0xee)},
        {"cut short",
         [&] {
             base::Bytes d = seal(s->PeerToHostKey, s->PeerToHostSalt, 12, base::Bytes(1300, 4));
             return d;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(raw->WriteTo(c.datagram, to));
    }
    // One read covers all the cases, since any datagram let through would end it early; the kind
    // is printed to help tell which.
    auto none = (*host)->Read(base::After(500ms));
    ASSERT_FALSE(none) << "kind " << int(none->Kind);
    EXPECT_TRUE(base::Is(none.error(), base::kTimeout)) << none.error().Message();

    // The window did not move for any of them: a later genuine datagram
    // below the forged numbers is still read.
    ASSERT_TRUE(raw->WriteTo(seal(s->PeerToHostKey, s->PeerToHostSalt, 6, {node::kUDPAck}), to));
    auto late = (*host)->Read(base::After(5s));
    ASSERT_TRUE(late) << late.error().Message();
    EXPECT_EQ(late->Kind, node::kUDPAck);
    EXPECT_TRUE(late->Payload.empty());
}

TEST(UDPLink, CloseWakesTheReader) {
    auto host = HostLink(TestExport(), Socket());
    ASSERT_TRUE(host);
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        (*host)->Close();
    });
    // No deadline is given, so only the Close from the other thread can end this read.
    auto r = (*host)->Read();
    // Joined before the assertions, because a failed ASSERT returns at once and destroying a
    // thread still joinable would terminate the program.
    closer.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kClosed)) << r.error().Message();
}

}  // namespace
