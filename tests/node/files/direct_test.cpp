// "get" and "put" with the client's UDP candidates: the service answers with
// its own, punches, and moves the content over the direct path's reliable
// stream while every line stays on the secure connection; a path that does
// not punch leaves the content on the secure connection. Everything runs in
// a network namespace of the test's own.
#include <gtest/gtest.h>

#include <thread>

#include "base/linereader.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/server.h"
#include "node/logcapture.h"
#include "node/udp/direct.h"
#include "node/udp/endpoints.h"
#include "node/udp/punch.h"
#include "proto/handshake.h"
#include "support/directpeer.h"
#include "support/netns.h"
#include "support/udppeer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ContentByte;
using testing_support::NetnsPair;

std::string Contents(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(ContentByte(i));
    return s;
}

// What a client of the protocol saw of one "get" or "put".
struct Seen {
    std::string cand;  // the service's candidates line
    bool punched = false;
    std::string head;     // the answer or go-ahead line
    std::string content;  // "get": the content, from wherever it came
    std::string final;    // "put": the last line
};

// A client that offers candidates. With punch false it offers a socket that
// never answers, so the service's punch cannot succeed.
Seen Call(int port, node::FileReq req, const std::string& upload, bool punch) {
    Seen out;
    auto tcp = base::Dial("tcp4", "127.0.0.1:" + std::to_string(port), 5s);
    if (!tcp) return out;
    auto sc = proto::ClientHandshakeVia(**tcp, "", "", false);
    if (!sc) return out;
    auto socket = base::ListenPacket("udp4", "0.0.0.0:0");
    if (!socket) return out;
    req.UDP = node::LocalEndpoints((*socket)->Port());
    if (!base::WriteText(**sc, node::EncodeFileReq(req))) return out;
    base::LineReader lines(**sc, 1 << 20);
    (*sc)->SetReadDeadline(base::After(60s));
    out.cand = lines.ReadLine().value_or("");
    auto cands = node::DecodeCandMsgForTests(out.cand);

    std::unique_ptr<node::UDPLink> link;
    std::unique_ptr<node::RelConn> stream;
    std::optional<testing_support::PeerReader> reader;
    if (punch && cands && cands->UDP) {
        auto l = testing_support::PeerLink((*sc)->Export(), std::move(*socket));
        if (!l) return out;
        link = std::move(*l);
        out.punched = bool(node::Punch(*link, node::ParseEndpoints(*cands->UDP), 10s));
        if (out.punched) {
            stream = node::NewRelConn(*link);
            reader.emplace(*link, *stream);
        }
    }
    out.head = lines.ReadLine().value_or("");
    auto head = node::DecodeGetReply(out.head);
    if (!head || !head->Error.empty()) return out;
    if (req.Op == "get") {
        std::string got(static_cast<std::size_t>(head->Size), '\0');
        std::size_t n = 0;
        while (n < got.size()) {
            auto r =
                head->Direct && stream
                    ? stream->Read(
                          {reinterpret_cast<std::uint8_t*>(got.data()) + n, got.size() - n})
                    : lines.Read({reinterpret_cast<std::uint8_t*>(got.data()) + n, got.size() - n});
            if (!r) break;
            n += *r;
        }
        out.content = got.substr(0, n);
    } else {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(upload.data()), upload.size());
        if (head->Direct && stream) {
            if (stream->Write(bytes)) (void)stream->Flush(60s);
        } else {
            (void)(*sc)->Write(bytes);
        }
        out.final = lines.ReadLine().value_or("");
    }
    return out;
}

class FilesDirect : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pair.Ok()) GTEST_SKIP() << pair.Error();
    }
    // Runs fn on a thread inside side A, where the service runs too.
    void InA(const std::function<void()>& fn) {
        std::thread([&] {
            ASSERT_TRUE(pair.EnterThread(NetnsPair::A));
            fn();
        }).join();
    }

    NetnsPair pair;
    testing_support::TempDir home;
    node::PunchMemory memory;
};

TEST_F(FilesDirect, GetAndPutTravelOverThePunchedPath) {
    const std::string big = Contents(3 * 1024 * 1024 + 17);
    filestest::Put(home / "big", big);
    nodetest::LogCapture log;
    Seen get, put;
    InA([&] {
        filestest::FilesHost host(node::rootsFrom(home.path(), {}));
        host.files.Direct.Memory = &memory;
        get = Call(host.port, filestest::Req("get", home / "big"), "", true);
        put = Call(host.port, filestest::Req("put", home / "up", std::int64_t(big.size())), big,
                   true);
    });
    const std::string a = NetnsPair::kAddr[NetnsPair::A];
    for (const Seen* s : {&get, &put}) {
        EXPECT_TRUE(s->cand.starts_with("{\"udp\":[\"" + a + ":")) << s->cand;
        EXPECT_TRUE(s->punched);
    }
    EXPECT_EQ(get.head, "{\"size\":" + std::to_string(big.size()) + ",\"direct\":true}");
    EXPECT_TRUE(get.content == big) << get.content.size() << " of " << big.size() << " bytes";
    EXPECT_EQ(put.head, R"({"size":0,"direct":true})");
    EXPECT_EQ(put.final, R"({"ok":true})");
    EXPECT_TRUE(filestest::Read(home / "up") == big);
    EXPECT_EQ(log.With("Файлы: содержимое пойдёт напрямую, мимо посредника").size(), 2u);
    EXPECT_TRUE(log.Contains("Файлы: отдан " + (home / "big") + " (3.0 МБ, напрямую)"))
        << log.With("отдан").front();
    EXPECT_FALSE(log.Contains("не пробился"));
}

// The second request to the same addresses is not punched again: the failure
// is remembered, and the answer offers nothing.
TEST_F(FilesDirect, UnpunchedPathLeavesTheContentOnTheSecureConnection) {
    filestest::Put(home / "small", "hello");
    nodetest::LogCapture log;
    Seen get, put;
    InA([&] {
        filestest::FilesHost host(node::rootsFrom(home.path(), {}));
        host.files.Direct.Memory = &memory;
        host.files.Direct.Punch = 300ms;
        host.files.Direct.PunchSteps = {.Probe = 50ms, .Read = 50ms};
        host.files.Times.Punched = 5s;
        get = Call(host.port, filestest::Req("get", home / "small"), "", false);
        put = Call(host.port, filestest::Req("put", home / "up", 3), "abc", false);
    });
    EXPECT_TRUE(get.cand.starts_with("{\"udp\":[")) << get.cand;
    EXPECT_EQ(put.cand, R"({"udp":null})");
    EXPECT_EQ(get.head, R"({"size":5})");
    EXPECT_EQ(get.content, "hello");
    EXPECT_EQ(put.head, R"({"size":0})");
    EXPECT_EQ(put.final, R"({"ok":true})");
    EXPECT_EQ(filestest::Read(home / "up"), "abc");
    EXPECT_EQ(log.With("Файлы: прямой путь не пробился, передаём через посредника").size(), 1u);
    EXPECT_TRUE(log.Contains("недавно не пробились"));
    EXPECT_TRUE(log.Contains("Файлы: отдан " + (home / "small") + " (5 Б, по TCP)"));
}

}  // namespace
