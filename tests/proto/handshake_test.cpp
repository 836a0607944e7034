/*
 * Runs both ends of the handshake in one process over a connected TCP pair, with tcp_.a as the
 * viewer's end and tcp_.b as the host's. StartHost puts the host side on a second thread while the
 * test thread performs the real viewer handshake or sends raw lines to provoke a refusal; JoinHost
 * then collects the host's outcome. Other tests turn this round and answer a real viewer with
 * crafted replies. Tests that loop over cases take a fresh connection for each one, because a
 * handshake uses it up.
 */
#include "proto/handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "proto/hello.h"
#include "proto/identity.h"
#include "proto/keyschedule.h"
#include "proto/msgreader.h"
#include "proto/p256.h"
#include "proto/password.h"
#include "proto/refusal.h"
#include "streams.h"

namespace {

using namespace std::chrono_literals;
using Result = base::Result<std::unique_ptr<proto::SecureConn>>;

// Serves both to derive the stored key and to be announced in the reply: the viewer can derive a
// matching key only from the salt the host used.
const base::Bytes kSalt(16, 0x5c);

// Each StartHost needs a JoinHost before the next StartHost and before the fixture goes away: a
// std::thread that is still joinable ends the whole program when it is assigned to or destroyed.
class Handshake : public ::testing::Test {
  protected:
    void SetUp() override {
        auto id = proto::LoadIdentity();
        ASSERT_TRUE(id);
        identity_ = std::make_shared<proto::Identity>(std::move(*id));
        creds_.HostIdentity = identity_;
    }
    void SetPassword(std::string_view pw) {
        creds_.PasswordSalt = kSalt;
        creds_.StoredPasswordKey = proto::PasswordKey(pw, kSalt);
    }
    // Runs the host side on tcp.b on its own thread, closing the connection
    // when the handshake fails, as a service does.
    void StartHost(bool relayed, std::chrono::nanoseconds timeout = proto::kHandshakeTimeout) {
        // creds is copied, so the test may change creds_ while the host runs. tcp_ is reached
        // through this and must not be replaced before JoinHost.
        host_ = std::thread([this, relayed, timeout, creds = creds_] {
            hostResult_ = proto::ServerHandshake(*tcp_.b, relayed, creds, timeout);
            // Without the close, a viewer waiting for a reply would sit until its own deadline
            // instead of seeing the end of the stream.
            if (!hostResult_) tcp_.b->Close();
        });
    }
    // hostResult_ is written on the host thread, so it may be read only after this join. The
    // reference is to the fixture's own field, and the next StartHost overwrites what it shows.
    Result& JoinHost() {
        host_.join();
        return hostResult_;
    }
    // Runs on the calling thread and blocks, so the other side must already be running. On failure
    // it closes tcp_.a, which releases a host still waiting for the proof.
    Result Viewer(std::string_view expect, std::string_view pw, bool viaRelay) {
        auto r = proto::ClientHandshakeVia(*tcp_.a, expect, pw, viaRelay);
        if (!r) tcp_.a->Close();
        return r;
    }
    void SendLine(std::string_view s) { ASSERT_TRUE(base::WriteText(*tcp_.a, s)); }
    // The host's reply to a raw viewer, or null when it sent none.
    base::Json ReadReply() {
        proto::MessageReader r(*tcp_.a);
        auto m = r.Next();
        return m ? *m : base::Json();
    }
    static std::string HelloLine(const base::Bytes& eph, std::int64_t v = 1) {
        return proto::Line(proto::ToJson(proto::clientHello{v, eph, base::Bytes(16, 1)}));
    }
    // A hello of one key more than an object may hold, well under the size cap.
    static std::string ManyKeyHello() {
        std::string s = "{\"v\":1";
        // v is the first key and the loop adds kMaxJsonKeys more: with a limit of 256 that makes
        // 257.
        for (std::size_t i = 1; i <= base::kMaxJsonKeys; ++i)
            s += ",\"k" + std::to_string(i) + "\":0";
        return s + "}\n";
    }

    std::shared_ptr<proto::Identity> identity_;
    proto::Credentials creds_;
    proto_test::TcpPair tcp_ = proto_test::ConnectTcp();
    std::thread host_;
    Result hostResult_ = base::Fail("not run");
};

TEST_F(Handshake, WithAndWithoutPassword) {
    for (const char* pw : {"", "секрет"}) {
        SCOPED_TRACE(pw);
        SetPassword(pw);
        tcp_ = proto_test::ConnectTcp();
        // A short deadline where no slow password derivation runs, to see
        // that it is cleared afterwards.
        const bool quick = *pw == '\0';
        StartHost(false, quick ? 300ms : proto::kHandshakeTimeout);
        // The viewer offers a password in both rounds; a host that has none must still let it in.
        auto viewer = Viewer(identity_->ID, "секрет", false);
        auto& host = JoinHost();
        ASSERT_TRUE(viewer) << viewer.error().Message();
        ASSERT_TRUE(host) << host.error().Message();
        EXPECT_EQ((*viewer)->PeerID(), identity_->ID);
        EXPECT_EQ((*host)->PeerID(), "");
        EXPECT_EQ((*viewer)->Export(), (*host)->Export());
        EXPECT_EQ((*viewer)->Export().size(), 32u);
        // 400 ms is past the 300 ms handshake deadline, so one left on the connection would make
        // the transfer below fail.
        if (quick) std::this_thread::sleep_for(400ms);
        // Both sides write before either reads; four bytes fit in the socket buffers, so one
        // thread can do it all.
        ASSERT_TRUE((*viewer)->Write(base::AsBytes("ping")));
        ASSERT_TRUE((*host)->Write(base::AsBytes("pong")));
        auto got = proto_test::ReadN(**host, 4);
        auto back = proto_test::ReadN(**viewer, 4);
        ASSERT_TRUE(got && back);
        EXPECT_EQ(base::AsText(*got), "ping");
        EXPECT_EQ(base::AsText(*back), "pong");
    }
}

TEST_F(Handshake, ReplyWithoutPasswordHasZeroSaltAndFieldsInOrder) {
    auto eph = proto::P256Key::Generate();
    ASSERT_TRUE(eph);
    StartHost(false);
    SendLine(HelloLine(eph->Public()));
    const base::Json reply = ReadReply();
    // The host is now waiting for a proof; hanging up ends that wait. Its failure is expected and
    // not examined.
    tcp_.a->Close();
    JoinHost();
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "eph", "id", "ns", "salt", "pw", "proof"}));
    auto s = proto::parseServerHello(reply);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->V, 1);
    // An uncompressed P-256 point: one format byte and two coordinates of 32 bytes, 1 + 32 + 32 =
    // 65.
    EXPECT_EQ(s->Eph.size(), 65u);
    EXPECT_EQ(s->ID, identity_->Pub);
    EXPECT_EQ(s->Ns.size(), 16u);
    EXPECT_EQ(s->Salt, base::Bytes(16, 0));
    EXPECT_FALSE(s->Pw);
    EXPECT_EQ(s->Proof.size(), 32u);
}

// A raw viewer sends one message; the host refuses, with or without a reply.
TEST_F(Handshake, HostRefusesBadHellos) {
    auto eph = proto::P256Key::Generate();
    ASSERT_TRUE(eph);
    base::Bytes offCurve = eph->Public();
    // Flipping the lowest bit of the last byte of Y keeps the length and the format byte right, so
    // only the curve check can reject the point.
    offCurve[64] ^= 1;
    struct Case {
        const char* name;
        std::string line;
        std::function<void(proto::Credentials&)> adjust;
        bool relayed;
        const char* code;
        const char* message;     // host's error text; empty: only its start is checked
        const char* replyError;  // empty: no reply at all
    };
    // Refusals over version and password settings are explained to the viewer; an unreadable hello
    // or a bad key only gets the connection closed. A missing version counts as 0 and is refused
    // before the missing key is noticed.
    const Case cases[] = {
        {"version 2", HelloLine(eph->Public(), 2), nullptr, false, "old-client",
         "устаревшее приложение: протокол 2 вместо 1",
         "приложение устарело: обновите его. Компьютер работает по протоколу 1, приложение — по "
         "2"},
        {"no version", "{\"eph\":null}\n", nullptr, false, "old-client",
         "устаревшее приложение: протокол 0 вместо 1",
         "приложение устарело: обновите его. Компьютер работает по протоколу 1, приложение — по "
         "0"},
        {"password broken", HelloLine(eph->Public()),
         [](proto::Credentials& c) { c.PasswordBroken = true; }, false, "password-broken",
         "пароль в настройках не читается: не пускаем никого",
         "на компьютере испорчены настройки пароля: задайте пароль заново"},
        {"relayed without password", HelloLine(eph->Public()), nullptr, true, "password-required",
         "подключение через посредника без пароля запрещено",
         "подключение через посредника без пароля запрещено"},
        {"point off the curve", HelloLine(offCurve), nullptr, false, "bad-key",
         "испорченный ключ клиента", ""},
        {"compressed point", HelloLine(base::Bytes(33, 2)), nullptr, false, "bad-key",
         "испорченный ключ клиента", ""},
        {"no key", "{\"v\":1}\n", nullptr, false, "bad-key", "испорченный ключ клиента", ""},
        {"malformed JSON", "{\"v\":1,\"eph\":}\n", nullptr, false, "unreadable", "", ""},
        {"bad base64", "{\"v\":1,\"eph\":\"BA=A\"}\n", nullptr, false, "unreadable", "", ""},
        {"wrong type", "{\"v\":\"1\"}\n", nullptr, false, "unreadable", "", ""},
        {"not an object", "[1]\n", nullptr, false, "unreadable", "", ""},
        {"too many keys", ManyKeyHello(), nullptr, false, "unreadable",
         "приветствие не прочитано: json: an object has more than 256 keys", ""},
        {"over-long line", "{\"v\":1,\"x\":\"" + std::string(20000, 'x') + "\"}\n", nullptr, false,
         "unreadable", "приветствие не прочитано: сообщение длиннее 16384 байт", ""},
        {"hang-up", "", nullptr, false, "unreadable", "приветствие не прочитано: EOF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        creds_ = proto::Credentials();
        creds_.HostIdentity = identity_;
        if (c.adjust) c.adjust(creds_);
        tcp_ = proto_test::ConnectTcp();
        StartHost(c.relayed);
        SendLine(c.line);
        // Only the sending direction is closed: the host sees the end of input while the viewer
        // could still receive a reply.
        if (c.line.empty()) tcp_.a->CloseWriteForTests();
        // Where no reply is due, this returns because the host thread closes its end after the
        // failure.
        const base::Json reply = ReadReply();
        auto& host = JoinHost();
        ASSERT_FALSE(host);
        EXPECT_EQ(proto::CodeOf(host.error()), c.code);
        if (*c.message) {
            EXPECT_EQ(host.error().Message(), c.message);
        } else {
            EXPECT_TRUE(host.error().Message().starts_with("приветствие не прочитано: "))
                << host.error().Message();
        }
        if (*c.replyError) {
            // The texts are compared, so key order counts: the loop fixes it, and the later
            // assignments to v and pw change the values in place. Unused fields go out as null,
            // and error and code come last.
            base::Json want = base::Json::object();
            for (const char* k : {"v", "eph", "id", "ns", "salt", "pw", "proof"})
                want[k] = nullptr;
            want["v"] = 1;
            want["pw"] = false;
            want["error"] = c.replyError;
            want["code"] = c.code;
            EXPECT_EQ(reply.dump(), want.dump());
        } else {
            EXPECT_TRUE(reply.is_null()) << reply.dump();
        }
    }
}

// A raw viewer completes the first exchange and then sends a bad proof.
TEST_F(Handshake, HostRefusesBadProofs) {
    struct Case {
        const char* name;
        std::string auth;  // empty: hang up
        const char* code;
        const char* message;
    };
    // A message that parses but proves nothing, even one without a proof field, is a wrong
    // password; a message that cannot be read or never comes is no-proof.
    const Case cases[] = {
        {"zero proof", proto::Line(proto::ToJson(proto::clientAuth{base::Bytes(32, 0)})),
         "bad-password", "неверный пароль"},
        {"short proof", proto::Line(proto::ToJson(proto::clientAuth{base::Bytes(5, 1)})),
         "bad-password", "неверный пароль"},
        {"no proof", "{}\n", "bad-password", "неверный пароль"},
        {"wrong type", "{\"proof\":7}\n", "no-proof", ""},
        {"hang-up", "", "no-proof", "клиент не подтвердил пароль: EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp_ = proto_test::ConnectTcp();
        auto eph = proto::P256Key::Generate();
        ASSERT_TRUE(eph);
        StartHost(false);
        SendLine(HelloLine(eph->Public()));
        // Seeing the reply first makes sure that the host has accepted the hello and is at the
        // proof stage.
        EXPECT_TRUE(ReadReply().contains("proof"));
        if (c.auth.empty()) {
            tcp_.a->CloseWriteForTests();
        } else {
            SendLine(c.auth);
        }
        auto& host = JoinHost();
        ASSERT_FALSE(host);
        EXPECT_EQ(proto::CodeOf(host.error()), c.code);
        if (*c.message) {
            EXPECT_EQ(host.error().Message(), c.message);
        } else {
            EXPECT_TRUE(host.error().Message().starts_with("клиент не подтвердил пароль: "));
        }
        // No reply follows a refused proof.
        std::uint8_t b;
        // The host thread has closed tcp_.b, so the read ends without a byte instead of blocking.
        EXPECT_FALSE(tcp_.a->Read({&b, 1}));
    }
}

// A raw host answers the viewer's hello with a crafted reply.
TEST_F(Handshake, ViewerRefusesBadReplies) {
    auto hostEph = proto::P256Key::Generate();
    ASSERT_TRUE(hostEph);
    // Well formed in each field except for the proof's value. An unchanged copy gets as far as the
    // proof check and fails there, so the other codes show that their checks run earlier.
    proto::serverHello good;
    good.V = 1;
    good.Eph = hostEph->Public();
    good.ID = identity_->Pub;
    good.Ns = base::Bytes(16, 3);
    good.Salt = kSalt;
    good.Proof = base::Bytes(32, 9);  // never right: the raw host knows no keys
    auto with = [&](auto change) {
        proto::serverHello m = good;
        change(m);
        return proto::Line(proto::ToJson(m));
    };
    struct Case {
        const char* name;
        std::string reply;
        std::string expect;
        const char* password;
        bool viaRelay;
        const char* code;
        const char* message;  // empty: starts with "ответ не прочитан: "
    };
    // When a refusal has no code, the viewer derives one from a text it knows; banned is not taken
    // over as a handshake code, which leaves only the text. Via a relay a reply without pw means
    // an impostor, so the need-password case sets Pw to get past that check.
    const Case cases[] = {
        {"refusal with code", with([](auto& m) {
             m.Error = "приложение устарело: обновите его";
             m.Code = "old-client";
         }),
         "", "", false, "old-client", "приложение устарело: обновите его"},
        {"refusal with text only", with([](auto& m) { m.Error = "неверный пароль"; }), "", "",
         false, "bad-password", "неверный пароль"},
        {"refusal with a relay code", with([](auto& m) {
             m.Error = "что-то";
             m.Code = "banned";
         }),
         "", "", false, "", "что-то"},
        {"malformed", "{\"v\":1,\"pw\":\"yes\"}\n", "", "", false, "unreadable", ""},
        {"not json", "HTTP/1.1 400 Bad Request\r\n\r\n", "", "", false, "unreadable", ""},
        {"no password via relay", with([](auto&) {}), "", "", true, "impostor",
         "этот компьютер обязан просить пароль (он подключён к посреднику), а не просит: похоже, "
         "кто-то выдаёт себя за него"},
        {"wrong peer", with([](auto&) {}), "0000000000000000", "", false, "wrong-peer",
         "это не тот компьютер: отпечаток ключа не совпал"},
        {"bad ephemeral key", with([](auto& m) { m.Eph[10] ^= 1; }), "", "", false, "bad-key",
         "испорченный ключ сервера"},
        {"bad permanent key", with([](auto& m) { m.ID.resize(64); }), "", "", false, "bad-key",
         "испорченный постоянный ключ сервера"},
        {"password needed", with([](auto& m) { m.Pw = true; }), "", "", true, "need-password",
         "нужен пароль"},
        {"wrong proof", with([](auto&) {}), "", "", false, "bad-password",
         "неверный пароль или подставной сервер"},
        {"wrong proof with password", with([](auto& m) { m.Pw = true; }), "", "пароль", true,
         "bad-password", "неверный пароль или подставной сервер"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp_ = proto_test::ConnectTcp();
        std::thread host([&] {
            proto::MessageReader r(*tcp_.b);
            EXPECT_TRUE(r.Next());
            EXPECT_TRUE(base::WriteText(*tcp_.b, c.reply));
            // The viewer sends no third message after refusing.
            auto more = r.Next();
            EXPECT_FALSE(more);
        });
        auto viewer = Viewer(c.expect, c.password, c.viaRelay);
        host.join();
        ASSERT_FALSE(viewer);
        EXPECT_EQ(base::FirstCodeForTests(viewer.error()), c.code);
        if (*c.message) {
            EXPECT_EQ(viewer.error().Message(), c.message);
        } else {
            EXPECT_TRUE(viewer.error().Message().starts_with("ответ не прочитан: "))
                << viewer.error().Message();
        }
    }
}

// Holds back every write after the first until Flush, so that the viewer's
// proof and its first record reach the host in one piece.
class CorkedConn final : public base::Conn {
  public:
    explicit CorkedConn(base::Conn& c) : c_(c) {}
    base::Result<std::size_t> Read(std::span<std::uint8_t> b) override { return c_.Read(b); }
    base::Status Write(std::span<const std::uint8_t> b) override {
        // The first write is the viewer's hello; held back, it would leave both sides waiting for
        // each other.
        if (writes_++ == 0) return c_.Write(b);
        held_.insert(held_.end(), b.begin(), b.end());
        return {};
    }
    // held_ is not emptied, so a second call would send the same bytes again.
    base::Status Flush() { return c_.Write(held_); }
    void Close() override { c_.Close(); }
    void SetReadDeadline(base::Deadline d) override { c_.SetReadDeadline(d); }
    void SetWriteDeadline(base::Deadline d) override { c_.SetWriteDeadline(d); }
    std::string RemoteAddr() const override { return c_.RemoteAddr(); }
    std::string LocalAddr() const override { return c_.LocalAddr(); }

  private:
    base::Conn& c_;
    int writes_ = 0;
    base::Bytes held_;
};

TEST_F(Handshake, BytesAfterTheProofGoToTheRecordStream) {
    CorkedConn corked(*tcp_.a);
    StartHost(false);
    // Returns although the proof is still held back: the viewer does not wait for the host's
    // verdict. The host can finish only after Flush, so JoinHost has to follow it.
    auto viewer = proto::ClientHandshakeVia(corked, "", "", false);
    ASSERT_TRUE(viewer);
    const auto data = proto_test::Pattern(100000, 11);
    ASSERT_TRUE((*viewer)->Write(data));
    ASSERT_TRUE(corked.Flush());
    auto& host = JoinHost();
    ASSERT_TRUE(host) << host.error().Message();
    // The host may have read record bytes along with the proof; were they dropped, the stream
    // would not match data.
    auto got = proto_test::ReadN(**host, data.size());
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == data);
}

TEST_F(Handshake, DeadlineBoundsTheExchange) {
    // Nobody sends a hello, so the host's first read runs into the deadline. The time-out must
    // stay recognisable under the unreadable code.
    StartHost(false, 150ms);
    const auto start = base::Clock::now();
    auto& host = JoinHost();
    ASSERT_FALSE(host);
    EXPECT_EQ(proto::CodeOf(host.error()), "unreadable");
    EXPECT_TRUE(base::Is(host.error(), base::kTimeout));

    // A host that reads the hello and never answers.
    tcp_ = proto_test::ConnectTcp();
    // No thread serves tcp_.b; the hello waits in the socket buffer and the viewer times out on
    // the reply.
    auto viewer = proto::ClientHandshakeVia(*tcp_.a, "", "", false, 150ms);
    ASSERT_FALSE(viewer);
    EXPECT_EQ(proto::CodeOf(viewer.error()), "unreadable");
    EXPECT_TRUE(base::Is(viewer.error(), base::kTimeout));
    EXPECT_LT(base::Clock::now() - start, 5s);
}

TEST_F(Handshake, HostWithoutIdentityIsAPlainError) {
    // No viewer is active, so this returns promptly only if the identity is checked before
    // anything is read.
    auto host = proto::ServerHandshake(*tcp_.b, false, proto::Credentials{});
    ASSERT_FALSE(host);
    EXPECT_EQ(base::FirstCodeForTests(host.error()), "");
}

// A viewer guesses the host's lasting key from its last handshake at that
// address: a host that shows another key there (a changed identity, or the
// old one back) is met all the same, and so is the same key again.
TEST(HandshakeHint, AnotherKeyAtTheSameAddressIsMetAfresh) {
    auto makeIdentity = [] {
        auto key = proto::P256Key::Generate();
        EXPECT_TRUE(key);
        // Copied out first, because the key is moved into the identity before pub is used.
        const base::Bytes pub = key->Public();
        return std::make_shared<proto::Identity>(
            proto::Identity{std::move(*key), pub, proto::DeviceIDFromPub(pub)});
    };
    const auto a = makeIdentity();
    const auto b = makeIdentity();
    // One listener for the whole test: memory is looked up by address, so each round must dial the
    // same one.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    proto::KeyMemory memory;
    // Nothing is remembered in the first round; in the second the guess is a but b answers, in the
    // third the reverse, and in the fourth the guess is right.
    for (const auto& id : {a, b, a, a}) {
        SCOPED_TRACE(id->ID);
        proto::Credentials creds;
        creds.HostIdentity = id;
        creds.PasswordSalt = kSalt;
        creds.StoredPasswordKey = proto::PasswordKey("pw", kSalt);
        auto viewerConn = base::Dial("tcp4", (*ln)->Addr(), 5s);
        ASSERT_TRUE(viewerConn);
        auto hostConn = (*ln)->Accept();
        ASSERT_TRUE(hostConn);
        Result hostResult = base::Fail("not run");
        std::thread host([&] {
            hostResult = proto::ServerHandshake(**hostConn, false, creds);
            if (!hostResult) (*hostConn)->Close();
        });
        auto viewer = proto::ClientHandshakeVia(**viewerConn, "", "pw", false,
                                                proto::kHandshakeTimeout, &memory);
        if (!viewer) (*viewerConn)->Close();
        host.join();
        ASSERT_TRUE(viewer) << viewer.error().Message();
        ASSERT_TRUE(hostResult) << hostResult.error().Message();
        EXPECT_EQ((*viewer)->PeerID(), id->ID);
        EXPECT_EQ(memory.HostKey((*viewerConn)->RemoteAddr()), id->Pub);
    }
}

}  // namespace
