// The command feed over a socketpair whose reader is paused: a first long
// line fills the socket, so the send loop sits in that write while the test
// posts, and what was queued meanwhile is read back afterwards.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/cmd/feed.h"
#include "proto/refusal.h"

namespace {

using namespace std::chrono_literals;

const std::string kLong(1 << 20, 'x');  // far more than a socket buffer holds

struct Pair {
    std::shared_ptr<base::TcpConn> viewer, host;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        viewer = std::make_shared<base::TcpConn>(base::Fd(fds[0]));
        host = std::make_shared<base::TcpConn>(base::Fd(fds[1]));
    }
    // True once the viewer has started writing (bytes wait at the host).
    bool WaitWriting() {
        for (int i = 0; i < 5000; ++i) {
            int n = 0;
            if (::ioctl(host->NativeHandle(), FIONREAD, &n) == 0 && n > 0) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

std::unique_ptr<node::CmdFeed> MakeFeed(std::shared_ptr<base::Conn> cmd) {
    return std::make_unique<node::CmdFeed>(std::move(cmd));
}

// Reads n lines (without their line feeds) from the host end.
std::vector<std::string> ReadLines(base::Conn& c, std::size_t n) {
    base::LineReader in(c, 4 << 20);
    std::vector<std::string> out;
    while (out.size() < n) {
        auto l = in.ReadLine();
        if (!l) break;
        out.push_back(*l);
    }
    return out;
}

std::string Clip(const std::string& s) {
    return R"({"t":"clip","s":")" + s + R"("})";
}

// Posts the long clip line and waits until the send loop is in its write.
void Stall(node::CmdFeed& c, Pair& p) {
    c.PostEvent(node::CmdText{"clip", kLong});
    ASSERT_TRUE(p.WaitWriting());
}

TEST(Feed, MovesCoalesceBehindAStalledWrite) {
    Pair p;
    auto c = MakeFeed(p.viewer);
    Stall(*c, p);
    for (int i = 1; i <= 100; ++i)
        c->PostMove(i / 100.0, 0.25, 1);
    c->PostEvent(node::CmdPlain{"state"});
    const auto lines = ReadLines(*p.host, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Clip(kLong));
    // The move was pending when the key came, so it goes first, and only the
    // last of the hundred.
    EXPECT_EQ(lines[1], R"({"t":"moveto","fx":1.0,"fy":0.25,"mon":1})");
    EXPECT_EQ(lines[2], R"({"t":"state"})");
}

TEST(Feed, OrderAndWheelMerging) {
    struct Case {
        const char* name;
        std::function<void(node::CmdFeed&)> post;
        std::vector<std::string> want;  // after the long line
    };
    const std::string key = R"({"t":"keydown","k":"KeyA"})";
    const std::string scroll1 = R"({"t":"scroll","d":1})";
    auto wheel = [](node::CmdFeed& c, int d) {
        c.PostEvent(node::CmdScroll{"scroll", d}, true, d);
    };
    auto keyDown = [](node::CmdFeed& c) { c.PostEvent(node::CmdKey{"keydown", "KeyA"}); };
    const std::vector<Case> cases = {
        {"move, key, move",
         [&](node::CmdFeed& c) {
             c.PostMove(0.5, 0.5, 0);
             keyDown(c);
             c.PostMove(0.75, 0.5, 0);
         },
         {R"({"t":"moveto","fx":0.5,"fy":0.5,"mon":0})", key,
          R"({"t":"moveto","fx":0.75,"fy":0.5,"mon":0})"}},
        {"forty wheel steps",
         [&](node::CmdFeed& c) {
             for (int i = 0; i < 40; ++i)
                 wheel(c, 1);
         },
         [&] {
             std::vector<std::string> w(31, scroll1);
             w.push_back(R"({"t":"scroll","d":9})");
             return w;
         }()},
        {"a key last: the next wheel step is queued, the one after merges",
         [&](node::CmdFeed& c) {
             for (int i = 0; i < 31; ++i)
                 wheel(c, 1);
             keyDown(c);
             wheel(c, 2);
             wheel(c, 3);
         },
         [&] {
             std::vector<std::string> w(31, scroll1);
             w.push_back(key);
             w.push_back(R"({"t":"scroll","d":5})");
             return w;
         }()},
        {"merged steps adding up to nothing",
         [&](node::CmdFeed& c) {
             for (int i = 0; i < 32; ++i)
                 wheel(c, 1);
             wheel(c, -1);
         },
         [&] {
             std::vector<std::string> w(31, scroll1);
             w.push_back(R"({"t":"scroll","d":0})");
             return w;
         }()},
        {"fewer than 32 waiting: wheel steps never merge",
         [&](node::CmdFeed& c) {
             wheel(c, 1);
             wheel(c, -2);
         },
         {scroll1, R"({"t":"scroll","d":-2})"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Pair p;
        auto c = MakeFeed(p.viewer);
        Stall(*c, p);
        k.post(*c);
        c->PostEvent(node::CmdPlain{"state"});  // marks the end
        auto lines = ReadLines(*p.host, k.want.size() + 2);
        ASSERT_EQ(lines.size(), k.want.size() + 2);
        EXPECT_EQ(lines.front(), Clip(kLong));
        EXPECT_EQ(lines.back(), R"({"t":"state"})");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), k.want);
    }
}

TEST(Feed, CloseSendsWhatIsQueuedFirst) {
    Pair p;
    auto c = MakeFeed(p.viewer);
    Stall(*c, p);
    c->PostEvent(node::CmdKey{"keyup", "KeyB"});
    std::thread closer([&] { c->Close(); });
    const auto lines = ReadLines(*p.host, 3);
    closer.join();
    ASSERT_EQ(lines.size(), 2u);  // then the end of the connection
    EXPECT_EQ(lines[1], R"({"t":"keyup","k":"KeyB"})");
    // After Close nothing is posted any more.
    c->PostEvent(node::CmdKey{"keyup", "KeyC"});
    auto s = c->Replace(Pair().viewer);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "окно закрывается");
}

TEST(Feed, CloseCutsAHostThatNeverReads) {
    Pair p;
    auto c = MakeFeed(p.viewer);
    Stall(*c, p);
    c->PostEvent(node::CmdKey{"keyup", "KeyB"});
    c->Close();  // returns once the stuck write has given up
    std::uint8_t b[1];
    auto n = p.viewer->Read(b);
    EXPECT_FALSE(n);
    EXPECT_TRUE(base::Is(n.error(), base::kClosed)) << n.error().Message();
}

TEST(Feed, BrokenUntilReconnectedThenEmpty) {
    Pair p;
    auto c = MakeFeed(p.viewer);
    p.host->Close();  // the host went away: the next write fails
    c->PostEvent(node::CmdKey{"keydown", "KeyA"});
    // The failed write closes the connection it was written on.
    for (int i = 0; i < 5000; ++i) {
        std::uint8_t b[1];
        auto n = p.viewer->Read(b);
        if (!n && base::Is(n.error(), base::kClosed)) break;
        std::this_thread::sleep_for(1ms);
    }
    c->PostEvent(node::CmdKey{"keydown", "KeyLost"});  // dropped: the feed is broken
    Pair q;
    ASSERT_TRUE(c->Replace(q.viewer));
    c->PostEvent(node::CmdKey{"keydown", "KeyNew"});
    const auto lines = ReadLines(*q.host, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"t":"keydown","k":"KeyNew"})");
}

TEST(Feed, SendWritesPastTheQueueAndReportsFailure) {
    Pair p;
    auto c = MakeFeed(p.viewer);
    ASSERT_TRUE(c->Send(node::CmdText{"text", "Привет <&>"}));
    const auto lines = ReadLines(*p.host, 1);
    ASSERT_EQ(lines.size(), 1u);
    auto j = base::ParseObject(lines[0]);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["t"], "text");
    EXPECT_EQ((*j)["s"], "Привет <&>");
    p.host->Close();
    p.viewer->Close();
    EXPECT_FALSE(c->Send(node::CmdText{"text", "x"}));
    // A fraction JSON cannot carry is refused before anything is written.
    Pair q;
    auto d = MakeFeed(q.viewer);
    EXPECT_FALSE(d->Send(node::CmdMoveTo{"moveto", std::nan(""), 0, 0}));
}

TEST(Feed, RecordsKeepTheirKeysInOrder) {
    struct Case {
        node::CmdRecord rec;
        std::string line;
    };
    const std::vector<Case> cases = {
        {node::CmdMoveTo{"moveto", 0.5, 0.25, 0}, R"({"t":"moveto","fx":0.5,"fy":0.25,"mon":0})"},
        {node::CmdButton{"press", "left"}, R"({"t":"press","b":"left"})"},
        {node::CmdScroll{"scroll", -3}, R"({"t":"scroll","d":-3})"},
        {node::CmdText{"clip", ""}, R"({"t":"clip","s":""})"},
        {node::CmdPlain{"state"}, R"({"t":"state"})"},
        {node::CmdClipFiles{"clipfiles", "o1", {{"C:\\a", "a", 5, false}, {"C:\\d", "d", 9, true}}},
         R"({"t":"clipfiles","o":"o1","f":[{"p":"C:\\a","n":"a","s":5},{"p":"C:\\d","n":"d","s":9,"d":true}]})"},
        {node::CmdClipFiles{"clipfiles", "o2", {}}, R"({"t":"clipfiles","o":"o2","f":[]})"},
        {node::CmdClipDone{"clipdone", "o1", ""}, R"({"t":"clipdone","o":"o1"})"},
        {node::CmdClipDone{"clipdone", "o1", "нет места"},
         R"({"t":"clipdone","o":"o1","error":"нет места"})"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        auto b = node::MarshalCmd(k.rec);
        ASSERT_TRUE(b);
        EXPECT_EQ((*b)->line, k.line + "\n");
        node::PutCmdBuf(std::move(*b));
    }
}

}  // namespace
