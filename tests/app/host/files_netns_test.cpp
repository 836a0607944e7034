// The real program in host mode, alone in a network namespace of the test's
// own (so its file service has TCP port 8891 to itself), with a temporary
// HOME: a client lists, uploads and downloads directly, and through the test
// relay's "files" channel only with the host password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/linereader.h"
#include "base/net.h"
#include "node/files/proto.h"
#include "node/relay/dial.h"
#include "proto/handshake.h"
#include "proto/refusal.h"
#include "relayedhost.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;

// The host is started with it; each client handshake gives it, apart from the last, which gives
// none.
constexpr const char* kPassword = "correct horse battery staple";

// size matters for "put" alone, where it announces how many bytes will follow.
node::FileReq Request(std::string op, std::string path, std::int64_t size = 0) {
    node::FileReq r;
    r.Op = std::move(op);
    r.Path = std::move(path);
    r.Size = size;
    return r;
}

// One request over a secure stream; the answer lines and, after a "get"
// answer, its content.
std::string Ask(base::Conn& conn, const node::FileReq& req, std::string_view content = {}) {
    if (!base::WriteText(conn, node::EncodeFileReq(req))) return "write failed";
    // Set once, so the 20 seconds cover the whole exchange and not each read.
    conn.SetReadDeadline(base::After(20s));
    // A line may be up to 1 MiB long, since a folder's whole listing comes as one line.
    base::LineReader lines(conn, std::size_t{1} << 20);
    auto first = lines.ReadLine();
    if (!first) return "no answer: " + first.error().Message();
    std::string out = *first;
    // The content is sent only after the host has answered with size 0. Any other answer, such as
    // an error, is returned as it came.
    if (req.Op == "put" && *first == R"({"size":0})") {
        if (!base::WriteText(conn, content)) return out + " / write failed";
        auto done = lines.ReadLine();
        out += " " + done.value_or("<none>");
    }
    if (req.Op == "get") {
        auto head = node::DecodeGetReply(*first);
        if (head && head->Error.empty()) {
            // The answer's size says how many raw bytes follow its line.
            std::string body(static_cast<std::size_t>(head->Size), '\0');
            std::size_t got = 0;
            while (got < body.size()) {
                // Read through the same LineReader, which may already hold content that arrived
                // together with the line. One read may bring less than asked for, hence the loop.
                auto n = lines.Read(
                    {reinterpret_cast<std::uint8_t*>(body.data()) + got, body.size() - got});
                // A failed read ends the loop, and the short text then fails the caller's
                // comparison.
                if (!n) break;
                got += *n;
            }
            out += " " + body.substr(0, got);
        }
    }
    return out;
}

// Three direct requests, then two through the relay: one with the password, one without.
TEST(FilesNetns, ServeAnswersDirectlyAndThroughTheRelay) {
    apptest::RelayedHost host;
    // Skips where the machine cannot provide the setup, giving the reason.
    if (auto why = host.Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const testing_support::TempDir& home = host.home;
    testing_support::WriteFile(home / "hello.txt", "from the host");
    ASSERT_NO_FATAL_FAILURE(host.Start(kPassword));

    // Filled by the client thread and read only after join, so they need no lock.
    std::string listed, put, got, relayed, bare;
    // A network namespace is entered per thread, so the client gets its own and the test's main
    // thread stays where it was.
    std::thread client([&] {
        ASSERT_TRUE(host.ns.EnterThread(NetnsPair::A));
        // A fresh connection per request, on the service's own port.
        struct Secure {
            std::unique_ptr<base::TcpConn> tcp;  // beneath the stream, so kept with it
            std::unique_ptr<base::Conn> stream;
        };
        auto direct = [&]() -> Secure {
            // The host may not be listening yet. When dials are refused at once, 200 tries with
            // 100 ms between them wait about 20 seconds.
            for (int i = 0; i < 200; ++i) {
                auto tcp = base::Dial("tcp4", "127.0.0.1:8891", 5s);
                if (!tcp) {
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                // Only the dial is repeated. A failed handshake gives an empty Secure, which the
                // ASSERT at the caller reports.
                auto sc = proto::ClientHandshakeVia(**tcp, "", kPassword, false);
                if (!sc) return {};
                return {std::move(*tcp), std::move(*sc)};
            }
            return {};
        };
        auto c1 = direct();
        ASSERT_TRUE(c1.stream);
        listed = Ask(*c1.stream, Request("list", home.path()));
        auto c2 = direct();
        ASSERT_TRUE(c2.stream);
        // The announced 6 is the length of "upload". The test makes no folder "up" itself.
        put = Ask(*c2.stream, Request("put", home / "up/loaded.txt", 6), "upload");
        auto c3 = direct();
        ASSERT_TRUE(c3.stream);
        got = Ask(*c3.stream, Request("get", home / "hello.txt"));

        auto tunnel = node::RelayDial(host.relay->Addr(), host.id, 0, "files");
        ASSERT_TRUE(tunnel) << tunnel.error().Message();
        // Unlike the direct handshakes, this one names the host's id and passes true as its last
        // argument.
        auto sc = proto::ClientHandshakeVia(**tunnel, host.id, kPassword, true);
        ASSERT_TRUE(sc) << sc.error().Message();
        // Fetches what the direct put stored, so it must come after it; both routes reach the same
        // files.
        relayed = Ask(**sc, Request("get", home / "up/loaded.txt"));

        auto tunnel2 = node::RelayDial(host.relay->Addr(), host.id, 0, "files");
        ASSERT_TRUE(tunnel2) << tunnel2.error().Message();
        // The same route with an empty password: the host has to turn it away and say why.
        auto refused = proto::ClientHandshakeVia(**tunnel2, host.id, "", true);
        bare = refused ? "admitted" : proto::CodeOf(refused.error());
    });
    client.join();

    // An ASSERT in the client thread ends only that thread's function, so listed may be empty
    // here; decoding then fails and is reported.
    auto list = node::DecodeListReply(listed);
    ASSERT_TRUE(list) << listed;
    ASSERT_TRUE(list->Entries);
    bool seen = false;
    for (const auto& e : *list->Entries)
        seen = seen || (e.Name == "hello.txt" && !e.Dir && e.Size == 13);
    EXPECT_TRUE(seen) << listed;
    // Both answer lines joined by Ask: the go-ahead, then the confirmation after the content.
    EXPECT_EQ(put, R"({"size":0} {"ok":true})");
    EXPECT_EQ(testing_support::ReadFile(home / "up/loaded.txt"), "upload");
    EXPECT_EQ(got, R"({"size":13} from the host)");
    EXPECT_EQ(relayed, R"({"size":6} upload)");
    EXPECT_EQ(bare, "need-password");
}

}  // namespace
