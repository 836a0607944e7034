// The viewer's connection: route choice and the handshake's relay flag,
// names and titles, the notice reader, and Close.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/net.h"
#include "node/dial/hostconn.h"
#include "proto/refusal.h"
#include "support/fakehost.h"
#include "support/hostconn.h"

namespace {

using namespace std::chrono_literals;

// Discards input until a read fails. A service handler that ends in this call keeps its side of
// the connection open until the viewer hangs up; returning earlier would drop the connection.
void ReadAll(base::Conn& c) {
    std::uint8_t b[256];
    while (c.Read(b)) {
    }
}

// A catalogue whose text of each key names the key.
std::string KeyText(std::string_view key) {
    return "<" + std::string(key) + ">";
}

TEST(HostConn, DialEntryRoutesAndRelayFlag) {
    testing_support::FakeHost open;               // no password
    testing_support::FakeHost guarded("sesame");  // a password
    open.Listen(node::HostService::Cmd, ReadAll);
    guarded.Listen(node::HostService::Cmd, ReadAll);

    auto found = [](const testing_support::FakeHost& h, bool auth) {
        return std::vector<proto::Discovered>{{h.ID(), "", "", "127.0.0.1", auth, 123456789}};
    };
    struct Case {
        const char* name;
        node::ListEntry entry;
        testing_support::FakeHost* host;
        std::string password;
        bool lanAnswer;     // the LAN search answers with the host
        int searches;       // LAN searches expected
        std::string error;  // empty: connected; a refusal code, or "nowhere"
        std::string conName, title;
    };
    // No address and no number: there is nothing to dial and nothing to search for.
    node::ListEntry nothing;
    node::ListEntry checkedNumber;
    // The table lets the LAN answer for this entry, so a search would find the host. Ending in
    // "nowhere" with no search shows that Checked prevented it.
    checkedNumber.Checked = true;
    checkedNumber.Peer.Number = 123456789;
    node::ListEntry byNumber;
    byNumber.Peer.Number = 123456789;
    // The name is just the number in groups of three, so it does not count as a name of its own:
    // the connection's Name stays empty and its Title shows the number.
    byNumber.Peer.Name = "123 456 789";
    node::ListEntry namedAsAddr = testing_support::LoopbackEntry();
    node::ListEntry named = testing_support::LoopbackEntry();
    named.Peer.Name = "Кухня";
    // The entry has an address, so this number must not set off a search.
    named.Peer.Number = 5;

    const std::vector<Case> cases = {
        {"nothing known", nothing, &open, "", false, 0, "nowhere", "", ""},
        {"checked already: no search", checkedNumber, &open, "", true, 0, "nowhere", "", ""},
        // Found by number alone: the relay flag makes a host without a
        // password unacceptable...
        {"by number, host without password", byNumber, &open, "", true, 1, "impostor", "", ""},
        // ...and one with a password must prove it.
        {"by number, wrong password", byNumber, &guarded, "nope", true, 1, "bad-password", "", ""},
        {"by number, right password", byNumber, &guarded, "sesame", true, 1, "", "", "123 456 789"},
        {"name equal to the address", namedAsAddr, &open, "", false, 0, "", "", "127.0.0.1"},
        {"own name", named, &open, "", false, 0, "", "Кухня", "Кухня"},
        {"password not needed is ignored", named, &open, "anything", false, 0, "", "Кухня",
         "Кухня"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int searches = 0;
        node::DialOptions o;
        // The fake host listens on ports of its own, which the dial has to be told.
        o.Ports = c.host->Ports();
        // The error is the catalogue's text.
        o.Shared = std::make_shared<node::SharedEnv>();
        o.Shared->Translate = KeyText;
        o.NumberOnLAN = [&](std::int64_t n) {
            ++searches;
            EXPECT_EQ(n, 123456789);
            // Passes true for auth whichever host answers, so the different outcomes of the number
            // cases cannot come from that flag.
            return c.lanAnswer ? found(*c.host, true) : std::vector<proto::Discovered>{};
        };
        auto d = node::DialEntry(c.entry, c.password, o);
        // Checked ahead of the error branches, so that it holds for failed dials too.
        EXPECT_EQ(searches, c.searches);
        if (c.error == "nowhere") {
            ASSERT_TRUE(d.Err);
            EXPECT_EQ(d.Err->Message(), "<main.dial.nowhere>");
            EXPECT_EQ(d.Caption, "");
            EXPECT_FALSE(d.C);
            continue;
        }
        if (!c.error.empty()) {
            ASSERT_TRUE(d.Err);
            EXPECT_EQ(proto::CodeOf(*d.Err), c.error) << d.Err->Message();
            // The caption is set even though the handshake was refused, because a route had been
            // chosen by then; "nowhere" leaves it empty.
            EXPECT_EQ(d.Caption, "по локальной сети");
            EXPECT_FALSE(d.C);
            continue;
        }
        ASSERT_TRUE(d.C) << d.Err->Message();
        EXPECT_EQ(d.Caption, "по локальной сети");
        EXPECT_EQ(d.C->Route().Host, "127.0.0.1");
        EXPECT_FALSE(d.C->Relayed());
        EXPECT_EQ(d.C->Addr(), "127.0.0.1");
        EXPECT_EQ(d.C->ID(), c.host->ID());
        EXPECT_EQ(d.C->Name(), c.conName);
        EXPECT_EQ(d.C->Title(), c.title);
        d.C->Close();
    }
}

TEST(HostConn, FilesConnFlagFollowsTheRouteAlone) {
    // The first handshake proved the ID; a LAN route then needs no password
    // even for a host first found by its number.
    testing_support::FakeHost host;
    std::atomic<int> served = 0;
    host.Listen(node::HostService::Files, [&](base::Conn& c) {
        ++served;
        (void)base::WriteText(c, "hello\n");
    });
    node::Link link;
    // Built directly, without a first dial. The number is set and the password empty, the
    // combination that would fail if the number still demanded a password.
    auto c = node::HostConnForTests::Make(host.Route(), "127.0.0.1", host.ID(), 123456789, "", "",
                                          nullptr);
    auto f = c->OpenService(link, node::HostService::Files);
    ASSERT_TRUE(f) << f.error().Message();
    std::uint8_t b[6];
    ASSERT_TRUE(base::ReadFull(**f, b));
    EXPECT_EQ(std::string(b, b + 6), "hello\n");
    (*f)->Close();
    // Another host's key under the same route is refused.
    auto wrong = node::HostConnForTests::Make(host.Route(), "127.0.0.1", "0000000000000000", 0, "",
                                              "", nullptr);
    EXPECT_FALSE(wrong->OpenService(link, node::HostService::Files));
}

// The title falls back from name to number to address to ID, taking the first that is known. The
// cases remove one of them at a time.
TEST(HostConn, Titles) {
    struct Case {
        std::string addr, name;
        std::int64_t number;
        std::string title;
    };
    const Case cases[] = {
        {"10.0.0.2", "Кухня", 123456789, "Кухня"},
        {"10.0.0.2", "", 123456789, "123 456 789"},
        {"10.0.0.2", "", 0, "10.0.0.2"},
        {"", "", 0, "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto conn = node::HostConnForTests::Make({.Host = c.addr}, c.addr, "0123456789abcdef",
                                                 c.number, c.name, "", nullptr);
        EXPECT_EQ(conn->Title(), c.title);
    }
    auto conn = node::HostConnForTests::Make({}, "", "0123456789abcdef", 0, "", "", nullptr);
    // Title follows later changes: the number replaces the ID, then the name set below outranks
    // the number.
    conn->SetNumber(987654321);
    EXPECT_EQ(conn->Title(), "987 654 321");
    conn->SetName("Дача");
    EXPECT_EQ(conn->Title(), "Дача");
}

TEST(HostConn, ListenSkipsBadLinesAndEndsOnTheCap) {
    const std::string big(100 * 1000, 'z');
    testing_support::FakeHost host;
    host.Listen(node::HostService::Cmd, [&](base::Conn& c) {
        // Seven lines go out and three become notices. The blank line, the text that is not JSON,
        // the array and the state with a string for v are skipped without ending the reader.
        std::string lines = "   \t\n";
        lines += "not json\n";
        lines += R"({"t":"clip","s":")" + big + "\"}\n";
        lines += R"(["t","state"])"
                 "\n";
        lines += R"({"t":"state","v":"loud"})"
                 "\n";  // a value of the wrong type
        // Still a valid notice: surrounding spaces, a null list and an unknown key do no harm.
        lines += R"(  {"t":"power","what":"sleep","by":"user","udp":null,"cx":3,"extra":1}  )"
                 "\n";
        // The file has no directory flag, so it reads as false, and the escaped backslashes arrive
        // as single ones.
        lines += R"({"t":"clipfiles","o":"7","f":[{"p":"C:\\a.txt","n":"a.txt","s":3}],"i":[1,2]})"
                 "\n";
        ASSERT_TRUE(base::WriteText(c, lines));
        // A line over the cap ends the reader.
        const std::string chunk(1 << 20, 'y');
        // Seventeen chunks of 1 MiB with no line feed form a single line of 17 MiB. The viewer may
        // stop reading before the end, so a failed write just ends the handler.
        for (int i = 0; i < 17; ++i)
            if (!base::WriteText(c, chunk)) return;
        // Keeps the connection open, so that Listen ends because of the long line and not because
        // the host hung up.
        ReadAll(c);
    });
    node::DialOptions o;
    o.Ports = host.Ports();
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    std::vector<node::Notice> got;
    // Blocks until reading ends and returns the reason; got is looked at only afterwards.
    const auto s = d.C->Listen([&](const node::Notice& n) { got.push_back(n); });
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find("строка длиннее"), std::string::npos) << s.error().Message();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].T, "clip");
    EXPECT_EQ(got[0].S, big);
    EXPECT_EQ(got[1].T, "power");
    EXPECT_EQ(got[1].What, "sleep");
    EXPECT_EQ(got[1].By, "user");
    EXPECT_EQ(got[2].F, (std::vector<node::PromisedFile>{{"C:\\a.txt", "a.txt", 3, false}}));
    EXPECT_EQ(got[2].I, (std::vector<std::int64_t>{1, 2}));
    d.C->Close();
}

TEST(HostConn, ListenReadsTheConnectionAfterAReconnect) {
    testing_support::FakeHost host;
    std::atomic<int> sessions = 0;
    host.Listen(node::HostService::Cmd, [&](base::Conn& c) {
        // Each session sends its own number as v, so the collected values tell which connection a
        // notice came from.
        const int n = ++sessions;
        (void)base::WriteText(c, R"({"t":"state","v":)" + std::to_string(n) + "}\n");
        if (n == 1) return;  // the first connection is lost
        ReadAll(c);
    });
    node::DialOptions o;
    o.Ports = host.Ports();
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    // The second Listen calls keep on another thread while this one polls count.
    std::mutex mu;
    std::vector<std::int64_t> volumes;
    auto keep = [&](const node::Notice& n) {
        std::lock_guard lock(mu);
        volumes.push_back(n.V);
    };
    auto count = [&] {
        std::lock_guard lock(mu);
        return volumes.size();
    };
    // Returns by itself once the host drops the first session, leaving 1 in volumes.
    EXPECT_FALSE(d.C->Listen(keep));
    // Has to come before the next Listen, which would otherwise find only the lost connection.
    ASSERT_TRUE(d.C->Reconnect());
    // The host holds the second session open, so this Listen would block the test until Close; it
    // therefore gets a thread.
    std::thread t([&] { (void)d.C->Listen(keep); });
    // Waits at least ten seconds before giving up. Closing before the second notice is read could
    // lose it.
    for (int i = 0; i < 10000 && count() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    d.C->postEvent(node::CmdPlain{"state"});
    d.C->Close();  // ends the second Listen too
    // After the join nothing else touches volumes, so it is read without the lock.
    t.join();
    EXPECT_EQ(volumes, (std::vector<std::int64_t>{1, 2}));
    // Closed: no more reconnections.
    auto again = d.C->Reconnect();
    ASSERT_FALSE(again);
    // The error names the closing window rather than a failed dial, although the host is still
    // listening.
    EXPECT_EQ(again.error().Message(), "окно закрывается");
}

TEST(HostConn, CloseRightAfterDialClosesAtOnce) {
    testing_support::FakeHost host;
    std::atomic<bool> ended = false;
    host.Listen(node::HostService::Cmd, [&](base::Conn& c) {
        ReadAll(c);
        // Set only after ReadAll returns, so it shows that the host saw the connection end.
        ended = true;
    });
    node::DialOptions o;
    o.Ports = host.Ports();
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    d.C->Close();
    d.C->Close();  // a second call does nothing
    // The host notices the hang-up on its own thread, so it is given at least five seconds.
    for (int i = 0; i < 5000 && !ended; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ended);
    d.C->postEvent(node::CmdKey{"keydown", "KeyA"});  // dropped, starts nothing
}

}  // namespace
