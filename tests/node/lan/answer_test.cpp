/*
 * Drives the discovery service over loopback UDP and checks its replies and log, then checks the
 * packing and decoding of replies without a socket. DiscoveryHost runs node::ServeDiscovery on its
 * own thread with a clock that moves only through Advance, and Asker sends datagrams to it and
 * reads the answers. The service runs until its socket is closed, and its result may be read only
 * after the thread is joined.
 */
#include "node/lan/answer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;
using nodetest::LogCapture;

// The discovery service on a loopback port of its own, with a clock the test moves.
class DiscoveryHost {
  public:
    explicit DiscoveryHost(node::ReplySource reply) {
        auto s = base::ListenPacket("udp4", "127.0.0.1:0");
        // A failed bind leaves sock_ null and starts no thread; Addr() then gives "".
        if (!s) return;
        sock_ = std::move(*s);
        thread_ = std::thread([this, reply = std::move(reply)] {
            result_ = node::ServeDiscovery(*sock_, reply, [this] { return now_.load(); });
        });
    }
    // Closing the socket is what makes ServeDiscovery return, so it must come before the join.
    // After Stop the thread is no longer joinable and the join is skipped.
    ~DiscoveryHost() {
        if (sock_) sock_->Close();
        if (thread_.joinable()) thread_.join();
    }
    std::string Addr() const { return sock_ ? sock_->Addr() : ""; }
    // The load and the store are separate steps, so one thread at a time may advance the clock.
    // The service thread only reads it.
    void Advance(std::chrono::seconds d) { now_ = now_.load() + d; }
    base::Status Stop() {
        sock_->Close();
        thread_.join();
        return result_;
    }

  private:
    std::unique_ptr<base::UdpConn> sock_;
    std::atomic<node::Time> now_{node::Time{} + 1h};
    base::Status result_;
    std::thread thread_;
};

// A viewer's socket on its own loopback address.
class Asker {
  public:
    // ip is the source address the service sees, so askers on different addresses count as
    // different sources. Port 0 lets the system choose a free port.
    explicit Asker(const std::string& ip, const std::string& host) {
        auto s = base::ListenPacket("udp4", ip + ":0");
        if (s) sock_ = std::move(*s);
        to_ = *base::ResolveAddr("udp4", host);
    }
    void Send(std::string_view d) {
        // ASSERT_TRUE returns from Send alone; the calling test goes on after a failed write.
        ASSERT_TRUE(
            sock_->WriteTo({reinterpret_cast<const std::uint8_t*>(d.data()), d.size()}, to_));
    }
    // The next reply, or "" when none came within the limit.
    std::string Reply(std::chrono::milliseconds limit = 10s) {
        // Well above the 256 bytes a reply may have, so an oversized reply is seen as too long
        // instead of being cut to fit.
        std::vector<std::uint8_t> buf(4096);
        sock_->SetReadDeadline(base::After(limit));
        auto p = sock_->ReadFrom(buf);
        if (!p) return "";
        return std::string(reinterpret_cast<const char*>(buf.data()), p->size);
    }
    std::string Addr() const { return sock_->Addr(); }

  private:
    std::unique_ptr<base::UdpConn> sock_;
    base::SockAddr to_;
};

TEST(DiscoveryServe, AnswersOnlyTheRequest) {
    // Atomic because the reply source runs on the service thread while the test thread reads the
    // count.
    std::atomic<int> calls{0};
    DiscoveryHost host([&] {
        proto::DiscoverReply r;
        r.ID = "0123456789abcdef";
        r.Name = "desk";
        r.Host = "box";
        r.Auth = true;
        // Puts the number of calls so far into the reply, which lets the test tell which request a
        // reply belongs to.
        r.Num = ++calls;
        return r;
    });
    ASSERT_NE(host.Addr(), "");
    Asker asker("127.0.0.1", host.Addr());
    // White space around the word is accepted, but the case must match and nothing else may
    // follow. The word has 17 characters, so length 18 keeps the NUL after it, which does not
    // count as white space.
    struct Case {
        std::string datagram;
        bool answered;
    } cases[] = {
        {"ZELMORAN_DISCOVERx", false},
        {"ZELMORAN_DISCOVER\r\n", true},
        {"ZELMORAN_DISCOVER X", false},
        {" \tZELMORAN_DISCOVER\n", true},
        {"zelmoran_discover", false},
        {"ZELMORAN_DISCOVER", true},
        {std::string("ZELMORAN_DISCOVER\0", 18), false},
        {"", false},
    };
    int answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.datagram << '"');
        asker.Send(c.datagram);
        // Waiting here for a reply that must not come would cost the full 10 s limit.
        if (!c.answered) continue;
        ++answered;
        // Replies come in order; a wrongly answered request would be counted here.
        const std::string reply = asker.Reply();
        EXPECT_EQ(reply,
                  "{\"app\":\"ZELMORAN_HERE\",\"id\":\"0123456789abcdef\",\"name\":"
                  "\"desk\",\"host\":\"box\",\"port\":8889,\"auth\":true,\"ver\":1,"
                  "\"num\":" +
                      std::to_string(answered) + "}");
    }
    // The requests after the last answered one were read and ignored too.
    asker.Send("ZELMORAN_DISCOVER");
    EXPECT_NE(asker.Reply().find("\"num\":" + std::to_string(answered + 1) + "}"),
              std::string::npos);
    // Three rows are answered, so the extra request makes the fourth call.
    EXPECT_EQ(calls.load(), answered + 1);
    EXPECT_TRUE(host.Stop()) << "a closed socket ends serving without error";
}

TEST(DiscoveryServe, FloodingSourceLoggedOncePerMinute) {
    // Declared before host, so it is destroyed after the service thread has been joined and can
    // still take that thread's last lines.
    LogCapture log;
    DiscoveryHost host([] {
        proto::DiscoverReply r;
        r.ID = "0123456789abcdef";
        r.Port = 9999;
        return r;
    });
    Asker flood("127.0.0.1", host.Addr());
    Asker other("127.0.0.2", host.Addr());
    // The clock stands still here, so all five requests fall within the same minute.
    for (int i = 0; i < 5; ++i) {
        flood.Send("ZELMORAN_DISCOVER");
        EXPECT_NE(flood.Reply().find("\"port\":9999"), std::string::npos) << "still answered";
    }
    other.Send("ZELMORAN_DISCOVER");
    ASSERT_NE(other.Reply(), "");
    ASSERT_TRUE(log.Wait("Обнаружен клиентом 127.0.0.2:"));
    EXPECT_EQ(log.With("Обнаружен клиентом 127.0.0.1:").size(), 1u);

    // Just past the minute, without any real waiting.
    host.Advance(61s);
    flood.Send("ZELMORAN_DISCOVER");
    ASSERT_NE(flood.Reply(), "");
    // The count includes the line from before the clock moved, so 2 means one new line.
    EXPECT_TRUE(log.Wait("Обнаружен клиентом 127.0.0.1:", 2));
}

TEST(DiscoveryServe, LongNameIsCutToWholeCharacters) {
    std::string name;
    // 200 characters of 2 bytes make 400 bytes, more than a whole reply may take.
    for (int i = 0; i < 200; ++i)
        name += "Ж";
    LogCapture log;
    DiscoveryHost host([&] {
        proto::DiscoverReply r;
        r.ID = "0123456789abcdef";
        r.Name = name;
        r.Host = "a-host-name";
        return r;
    });
    Asker asker("127.0.0.1", host.Addr());
    // Asked repeatedly because each reply is shortened, yet the log may mention it once.
    for (int i = 0; i < 2; ++i) {
        asker.Send("ZELMORAN_DISCOVER");
        const std::string reply = asker.Reply();
        EXPECT_LE(reply.size(), 256u);
        auto r = proto::DecodeDiscoverReply(reply);
        ASSERT_TRUE(r) << reply;
        // The host name is given up entirely before the computer name is cut.
        EXPECT_EQ(r->Host, "");
        EXPECT_EQ(r->Num, 0);
        // A zero number is left out of the text and reads back as 0.
        EXPECT_EQ(reply.find("\"num\""), std::string::npos);
        EXPECT_TRUE(name.starts_with(r->Name));
        EXPECT_TRUE(base::ValidUTF8(r->Name));
        // Each "Ж" is 2 bytes; one more would not fit.
        EXPECT_GT(reply.size() + 2, 256u);
    }
    asker.Send("ZELMORAN_DISCOVER");
    ASSERT_NE(asker.Reply(), "");
    // One source is logged once a minute; the shortening line came before it.
    ASSERT_TRUE(log.Wait("Обнаружен клиентом"));
    EXPECT_EQ(log.With("Обнаружение: имя компьютера длиннее 256 байт").size(), 1u);
}

// With an empty host the other keys and punctuation take 100 bytes here. A name of 150 and a host
// of 80 would make 330, but 250 without the host, so the name stays whole. A name of 300 is cut to
// 256 - 100 = 156. An empty name is replaced by the host name, which still counts as whole.
TEST(DiscoveryPack, FittingTable) {
    const std::string id = "0123456789abcdef";
    struct Case {
        std::string name, host;
        std::string wantName, wantHost;
        bool whole;
    } cases[] = {
        {"", "box", "box", "box", true},
        {"desk", "box", "desk", "box", true},
        {"<&>", "", "<&>", "", true},
        // Too long with the host name, fits without it.
        {std::string(150, 'n'), std::string(80, 'h'), std::string(150, 'n'), "", false},
        {std::string(300, 'n'), "", std::string(156, 'n'), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 10));
        proto::DiscoverReply r{.App = "ZELMORAN_HERE",
                               .ID = id,
                               .Name = c.name,
                               .Host = c.host,
                               .Port = 8889,
                               .Auth = false,
                               .Ver = 1};
        auto p = node::PackDiscoverReply(r);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Whole, c.whole);
        EXPECT_LE(p->Data.size(), 256u);
        auto back = proto::DecodeDiscoverReply(p->Data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Name, c.wantName);
        EXPECT_EQ(back->Host, c.wantHost);
    }
}

// Key names match in either case and most fields may be missing, but the app mark must be right
// and the id must not be empty. One field of the wrong type makes the whole reply unreadable.
TEST(DiscoveryDecode, RepliesTable) {
    struct Case {
        const char* datagram;
        bool ok;
    } cases[] = {
        {R"({"app":"ZELMORAN_HERE","id":"ab","name":"n","host":"h","port":8889,"auth":true,"ver":1,"num":5})",
         true},
        {R"({"APP":"ZELMORAN_HERE","ID":"ab"})", true},
        {R"({"app":"OTHER","id":"ab"})", false},
        {R"({"app":"ZELMORAN_HERE"})", false},
        {R"({"app":"ZELMORAN_HERE","id":""})", false},
        {R"({"app":"ZELMORAN_HERE","id":"ab","num":"5"})", false},
        {R"({"app":"ZELMORAN_HERE","id":"ab","auth":1})", false},
        {R"(["ZELMORAN_HERE"])", false},
        {"ZELMORAN_DISCOVER", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::DecodeDiscoverReply(c.datagram).has_value(), c.ok) << c.datagram;
    }
    auto r = proto::DecodeDiscoverReply(cases[0].datagram);
    EXPECT_EQ(r->Num, 5);
    EXPECT_TRUE(r->Auth);
    EXPECT_EQ(r->Host, "h");
}

}  // namespace
