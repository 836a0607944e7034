/*
 * Checks the encrypted record stream over real socket pairs: data in both directions, record
 * sizes, tampering, partial arrival, timeouts, concurrent writers and closing. Records builds
 * correct wire bytes outside the stream, and RawToSecure feeds those bytes, whole, cut or damaged,
 * to a host-side reader. A record is a 4-byte big-endian length, then ciphertext and a 16-byte
 * tag, sealed under a nonce from a per-direction counter that is not sent. Both sides must
 * therefore count records alike, and the order of records matters.
 */
#include "proto/secureconn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proto/aead.h"
#include "streams.h"

namespace {

using namespace std::chrono_literals;
using proto_test::Pattern;
using proto_test::ReadN;

// The first text reports a length outside the limits, the second a record whose tag does not
// match. Tests compare them exactly to tell which check fired.
constexpr char kCorrupt[] = "испорченная запись";
constexpr char kForged[] = "запись не прошла проверку подлинности";

const proto::DirectionKey kV2H = proto_test::FixedKey(0x11, 0xa1);
const proto::DirectionKey kH2V = proto_test::FixedKey(0x22, 0xb2);

// The wire bytes of records sealed one per plaintext, from sequence number 0.
base::Bytes Records(const std::vector<base::Bytes>& plains, const proto::DirectionKey& key = kV2H) {
    auto aead = proto::Aead::Create(key.Key);
    EXPECT_TRUE(aead);
    base::Bytes out;
    std::uint64_t seq = 0;
    for (const auto& p : plains) {
        // The length covers ciphertext and tag but not its own four bytes: a 5-byte plaintext
        // gives 21.
        const std::size_t l = p.size() + 16;
        const std::size_t at = out.size();
        // The buffer grows before Seal writes into it, since resizing may move it and a pointer
        // taken earlier would dangle.
        out.resize(at + 4 + l);
        out[at] = static_cast<std::uint8_t>(l >> 24);
        out[at + 1] = static_cast<std::uint8_t>(l >> 16);
        out[at + 2] = static_cast<std::uint8_t>(l >> 8);
        out[at + 3] = static_cast<std::uint8_t>(l);
        // The counter goes up once per record, empty ones included, and starts from zero on each
        // call. Output of two separate calls therefore cannot be joined into one valid stream.
        EXPECT_TRUE(aead->Seal(proto::NonceFor(key.Prefix, seq++), p, out.data() + at + 4));
    }
    return out;
}

// A host-side stream reading what the test writes raw into tcp.a.
struct RawToSecure {
    // The stream reads from this pair by reference, so the pair is declared first and destroyed
    // last.
    proto_test::TcpPair tcp = proto_test::ConnectTcp();
    std::unique_ptr<proto::SecureConn> host;

    explicit RawToSecure(base::Bytes readAhead = {}, const proto::DirectionKey& recv = kV2H) {
        // The keys are given in the order send, receive; a test can pass another receiving key to
        // simulate a mismatch.
        auto h = proto::SecureConn::Create(*tcp.b, std::move(readAhead), kH2V, recv, {}, "");
        EXPECT_TRUE(h);
        host = std::move(*h);
    }
    void Send(const base::Bytes& b) { ASSERT_TRUE(tcp.a->Write(b)); }
};

TEST(SecureConn, RoundTripBothWays) {
    auto p = proto_test::ConnectSecure();
    // The sizes sit on both sides of the 65536-byte record limit, with zero and a transfer of many
    // records at the ends.
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 1024 * 1024 + 7}) {
        SCOPED_TRACE(size);
        const auto up = Pattern(size, 1);
        const auto down = Pattern(size, 2);
        // Writing needs its own thread: several megabytes do not fit into the socket buffers, so a
        // writer with nobody reading would block for good.
        std::thread w([&] {
            EXPECT_TRUE(p.viewer->Write(up));
            EXPECT_TRUE(p.host->Write(down));
        });
        auto got = ReadN(*p.host, size);
        auto back = ReadN(*p.viewer, size);
        w.join();
        ASSERT_TRUE(got && back);
        EXPECT_TRUE(*got == up);
        EXPECT_TRUE(*back == down);
    }
    EXPECT_EQ(p.viewer->PeerID(), "viewer");
    EXPECT_EQ(p.host->Export(), base::Bytes(32, 7));
}

TEST(SecureConn, LargeWriteIsSplitIntoRecords) {
    auto tcp = proto_test::ConnectTcp();
    auto s = proto::SecureConn::Create(*tcp.a, {}, kV2H, kH2V, {}, "");
    ASSERT_TRUE(s);
    const auto data = Pattern(65537, 3);
    ASSERT_TRUE((*s)->Write(data));
    // 65537 bytes split into 65536 and 1. With the tag the record bodies are 65552 and 17 bytes,
    // each behind a 4-byte header.
    auto wire = ReadN(*tcp.b, 4 + 65552 + 4 + 17);
    ASSERT_TRUE(wire);
    EXPECT_EQ(proto_test::ToHex({wire->data(), 4}), "00010010");              // 65552
    EXPECT_EQ(proto_test::ToHex({wire->data() + 4 + 65552, 4}), "00000011");  // 17
    // Exactly the two records: the writer sent nothing more.
    tcp.a->Close();
    std::uint8_t extra;
    // With the sender closed, this read fails if nothing is left, while a surplus byte would make
    // it succeed. Without the close it would wait forever.
    EXPECT_FALSE(tcp.b->Read({&extra, 1}));
}

TEST(SecureConn, RecordLengthLimits) {
    struct Case {
        std::uint32_t len;
        const char* want;
    };
    // 1..15 and 65600 pass the length check and then fail to authenticate.
    for (const Case c :
         {Case{0, kCorrupt}, Case{65601, kCorrupt}, Case{0xFFFFFFFF, kCorrupt}, Case{1, kForged},
          Case{15, kForged}, Case{16, kForged}, Case{65600, kForged}}) {
        SCOPED_TRACE(c.len);
        RawToSecure r;
        base::Bytes rec = {static_cast<std::uint8_t>(c.len >> 24),
                           static_cast<std::uint8_t>(c.len >> 16),
                           static_cast<std::uint8_t>(c.len >> 8), static_cast<std::uint8_t>(c.len)};
        // Only lengths that pass the check get a body. For the others the header alone must bring
        // the error, before the reader waits for or makes room for the rest.
        if (c.len <= 65600) rec.resize(4 + c.len, 0x5a);
        r.Send(rec);
        std::uint8_t buf[64];
        auto n = r.host->Read(buf);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().Message(), c.want);
        // The stream stays failed even when good records follow.
        r.Send(Records({base::AsBytes("late")}));
        // After a bad record the reader no longer knows where the next one starts, so the error is
        // kept and repeated.
        n = r.host->Read(buf);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().Message(), c.want);
    }
}

TEST(SecureConn, TamperedReplayedReorderedOrForeignRecordsFail) {
    const auto r0 = Records({base::AsBytes("zero")});
    const auto both = Records({base::AsBytes("zero"), base::AsBytes("one!")});
    // The second record alone, cut off after the length of the first. It was sealed with sequence
    // number 1, which a fresh reader does not expect.
    const base::Bytes r1(both.begin() + static_cast<long>(r0.size()), both.end());
    // Works on a copy. Offsets 0 to 3 hold the length, so 5 lands in the ciphertext and the last
    // byte belongs to the tag.
    auto flip = [](base::Bytes b, std::size_t at) {
        b[at] ^= 0x08;
        return b;
    };
    struct Case {
        const char* name;
        base::Bytes wire;
        int goodReads;  // records read before the failure
        proto::DirectionKey recv;
    };
    // The counter does the work here. A replayed record was sealed as number 0 but is checked as
    // number 1, so one read succeeds and the second fails. Reordered or dropped input already puts
    // number 1 where 0 is due.
    const Case cases[] = {
        {"bit in ciphertext", flip(r0, 5), 0, kV2H},
        {"bit in tag", flip(r0, r0.size() - 1), 0, kV2H},
        {"replayed",
         [&] {
             auto b = r0;
             b.insert(b.end(), r0.begin(), r0.end());
             return b;
         }(),
         1, kV2H},
        {"reordered",
         [&] {
             auto b = r1;
             b.insert(b.end(), r0.begin(), r0.end());
             return b;
         }(),
         0, kV2H},
        {"dropped", r1, 0, kV2H},
        {"own direction", r0, 0, kH2V},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawToSecure r({}, c.recv);
        r.Send(c.wire);
        // Exactly the size of one plaintext, so one read uses up one record.
        std::uint8_t buf[4];
        for (int i = 0; i < c.goodReads; ++i)
            ASSERT_TRUE(r.host->Read(buf));
        auto n = r.host->Read(buf);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().Message(), kForged);
    }
}

// A result of zero bytes could be taken for the end of the stream, so Read passes over empty
// records until it has data. They still advance the counter.
TEST(SecureConn, EmptyRecordIsSkippedNotEndOfStream) {
    RawToSecure r;
    r.Send(Records({{}, {}, base::AsBytes("abc")}));
    std::uint8_t buf[8];
    auto n = r.host->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, buf + *n), "abc");
}

// Counts reads of the connection under a stream.
class CountingConn final : public base::Conn {
  public:
    explicit CountingConn(base::Conn& c) : c_(c) {}
    base::Result<std::size_t> Read(std::span<std::uint8_t> b) override {
        // Counted before the call is forwarded, so failed reads count too.
        ++reads;
        return c_.Read(b);
    }
    base::Status Write(std::span<const std::uint8_t> b) override { return c_.Write(b); }
    void Close() override { c_.Close(); }
    void SetReadDeadline(base::Deadline d) override { c_.SetReadDeadline(d); }
    void SetWriteDeadline(base::Deadline d) override { c_.SetWriteDeadline(d); }
    std::string RemoteAddr() const override { return c_.RemoteAddr(); }
    std::string LocalAddr() const override { return c_.LocalAddr(); }
    std::atomic<int> reads{0};

  private:
    // Not owned; the wrapped connection has to outlive this object.
    base::Conn& c_;
};

TEST(SecureConn, OneByteReadsTouchTheNetworkOnceForRecordsThatCameTogether) {
    auto tcp = proto_test::ConnectTcp();
    CountingConn counted(*tcp.b);
    auto host = proto::SecureConn::Create(counted, {}, kH2V, kV2H, {}, "");
    ASSERT_TRUE(host);
    const auto a = Pattern(300, 4);
    const auto b = Pattern(200, 5);
    // One write of 540 bytes: 300 and 200 of data plus 20 of header and tag for each record.
    ASSERT_TRUE(tcp.a->Write(Records({a, b})));
    base::Bytes got;
    std::uint8_t one;
    while (got.size() < 500) {
        auto n = (*host)->Read({&one, 1});
        ASSERT_TRUE(n);
        ASSERT_EQ(*n, 1u);
        got.push_back(one);
    }
    EXPECT_EQ(base::Bytes(got.begin(), got.begin() + 300), a);
    EXPECT_EQ(base::Bytes(got.begin() + 300, got.end()), b);
    // Both small records were waiting: one read of the connection took them.
    EXPECT_EQ(counted.reads.load(), 1);
}

TEST(SecureConn, EndOfStreamPassesThrough) {
    const auto rec = Records({base::AsBytes("data")});
    struct Case {
        const char* name;
        std::size_t cut;  // bytes of the record sent before the close
        const char* want;
    };
    for (const Case c :
         {Case{"between records", 0, "EOF"}, Case{"inside header", 2, "unexpected EOF"},
          Case{"inside body", 10, "unexpected EOF"}}) {
        SCOPED_TRACE(c.name);
        RawToSecure r;
        r.Send(base::Bytes(rec.begin(), rec.begin() + static_cast<long>(c.cut)));
        r.tcp.a->CloseWriteForTests();
        std::uint8_t buf[8];
        auto n = r.host->Read(buf);
        ASSERT_FALSE(n);
        // All three ends count as EOF for callers that test the kind; only the text tells a clean
        // end from a cut record.
        EXPECT_TRUE(base::Is(n.error(), base::kEOF));
        EXPECT_EQ(n.error().Message(), c.want);
    }
}

TEST(SecureConn, TimeoutInsideRecordLosesNothing) {
    const auto data = Pattern(1000, 6);
    const auto rec = Records({data, base::AsBytes("next")});
    // The header is 4 bytes long and the first body 1016, so the two cuts stop the reader in
    // different stages.
    for (std::size_t cut : {2u, 500u}) {  // inside the header, inside the body
        SCOPED_TRACE(cut);
        RawToSecure s;
        s.Send(base::Bytes(rec.begin(), rec.begin() + static_cast<long>(cut)));
        s.host->SetReadDeadline(base::After(50ms));
        std::uint8_t buf[2000];
        auto n = s.host->Read(buf);
        ASSERT_FALSE(n);
        // A timeout, unlike a bad record, does not break the stream: the bytes already received
        // stay with it and the next read carries on from there.
        EXPECT_TRUE(base::Is(n.error(), base::kTimeout));
        s.host->SetReadDeadline(base::kNoDeadline);
        s.Send(base::Bytes(rec.begin() + static_cast<long>(cut), rec.end()));
        // 1000 bytes of the first record and 4 of the second.
        auto got = ReadN(*s.host, 1004);
        ASSERT_TRUE(got);
        EXPECT_EQ(base::Bytes(got->begin(), got->begin() + 1000), data);
        EXPECT_EQ(base::AsText(*got).substr(1000), "next");
    }
}

TEST(SecureConn, ReadAheadComesFirst) {
    const auto rec = Records({Pattern(100, 7), Pattern(100, 8)});
    // The look-ahead ends inside the second record's header.
    const std::size_t cut = 4 + 116 + 2;
    // The cut is at byte 122: one whole record of 120 bytes and two bytes of the next header. The
    // reader must join those two with what then comes from the socket.
    RawToSecure r(base::Bytes(rec.begin(), rec.begin() + cut));
    r.Send(base::Bytes(rec.begin() + cut, rec.end()));
    auto got = ReadN(*r.host, 200);
    ASSERT_TRUE(got);
    EXPECT_EQ(base::Bytes(got->begin(), got->begin() + 100), Pattern(100, 7));
    EXPECT_EQ(base::Bytes(got->begin() + 100, got->end()), Pattern(100, 8));
}

TEST(SecureConn, LineEndOfTheLastHandshakeMessageArrivingLateIsDropped) {
    // The handshake reader hands over at the closing brace; its CR LF may come
    // in a later segment, before the first record.
    // The second record's length has a byte 0x0A: only leading line ends go.
    const auto rec = Records({Pattern(50, 3), Pattern(0x0A00 - 16, 4)});
    RawToSecure r;
    r.Send(base::AsBytes("\r\n"));
    std::this_thread::sleep_for(20ms);
    // The second body is 0x0A00 bytes with its tag, so its header reads 00 00 0A 00. Dropping line
    // feeds anywhere but at the very start would damage it.
    r.Send(rec);
    auto got = ReadN(*r.host, 50 + 0x0A00 - 16);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(base::Bytes(got->begin(), got->begin() + 50), Pattern(50, 3));
    EXPECT_EQ(base::Bytes(got->begin() + 50, got->end()), Pattern(0x0A00 - 16, 4));

    // After the first record a stray line feed is a broken record.
    r.Send(base::AsBytes("\n"));
    // The stray byte shifts the header to 0A 00 00 00, far above the length limit. The record
    // after it supplies the three bytes needed to complete that header.
    r.Send(Records({Pattern(10, 5)}));
    std::uint8_t buf[16];
    auto bad = r.host->Read(buf);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), kCorrupt);
}

TEST(SecureConn, ForgedRecordLeavesNothingInTheCallersBuffer) {
    auto rec = Records({Pattern(64, 9)});
    rec[4 + 10] ^= 1;
    RawToSecure r;
    r.Send(rec);
    // Filled with a value other than zero, so the zeros expected below prove that the area was
    // wiped and not merely left alone.
    std::vector<std::uint8_t> buf(256, 0xEE);
    auto n = r.host->Read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Message(), kForged);
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(buf[i], 0) << i;
}

TEST(SecureConn, WriteFailureStays) {
    auto p = proto_test::ConnectSecure();
    // The deadline has already passed and 8 MiB is more than the socket takes at once, so the
    // write fails, possibly after part of a record has gone out.
    p.tcp.a->SetWriteDeadline(base::Clock::now());
    const base::Bytes big = Pattern(8 << 20, 1);
    auto first = p.viewer->Write(big);
    ASSERT_FALSE(first);
    p.tcp.a->SetWriteDeadline(base::kNoDeadline);
    auto second = p.viewer->Write(Pattern(10, 2));
    ASSERT_FALSE(second);
    // Lifting the deadline does not revive the stream. The peer may hold half a record, and new
    // bytes would be read as its continuation, so the first error is returned again.
    EXPECT_EQ(second.error().Message(), first.error().Message());
}

TEST(SecureConn, WritersAreSerialised) {
    auto p = proto_test::ConnectSecure();
    constexpr int kThreads = 4;
    constexpr int kMessages = 40;
    // 65536 and 4464 bytes. If the lock covered single records and not whole writes, pieces of
    // different messages could mix.
    constexpr std::size_t kSize = 70000;  // two records each
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int m = 0; m < kMessages; ++m) {
                // The seed is unique to each thread and message, so a mixed-up body cannot match
                // by chance of sharing a pattern.
                auto msg = Pattern(kSize, static_cast<std::uint32_t>(t * 1000 + m));
                msg[0] = static_cast<std::uint8_t>(t);
                msg[1] = static_cast<std::uint8_t>(m);
                EXPECT_TRUE(p.viewer->Write(msg));
            }
        });
    }
    int next[kThreads] = {};
    for (int i = 0; i < kThreads * kMessages; ++i) {
        auto msg = ReadN(*p.host, kSize);
        ASSERT_TRUE(msg);
        const int t = (*msg)[0];
        const int m = (*msg)[1];
        ASSERT_LT(t, kThreads);
        // Messages of one thread must arrive in the order written; between threads any order is
        // accepted.
        EXPECT_EQ(m, next[t]++);
        auto want = Pattern(kSize, static_cast<std::uint32_t>(t * 1000 + m));
        // The first two bytes were overwritten with the thread and message numbers, so the
        // comparison starts after them.
        EXPECT_TRUE(std::equal(msg->begin() + 2, msg->end(), want.begin() + 2));
    }
    for (auto& w : writers)
        w.join();
}

TEST(SecureConn, CloseWakesReader) {
    auto p = proto_test::ConnectSecure();
    std::thread t([&] {
        // Gives the main thread time to block in Read before the stream is closed under it.
        std::this_thread::sleep_for(50ms);
        p.host->Close();
    });
    std::uint8_t buf[4];
    auto n = p.host->Read(buf);
    t.join();
    ASSERT_FALSE(n);
    // A close on this side is reported as closed, not as the end of the peer's data.
    EXPECT_TRUE(base::Is(n.error(), base::kClosed));
}

}  // namespace
