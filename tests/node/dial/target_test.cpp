/*
 * Checks how text typed by a user becomes a target: ParseTarget sorts it into a number, an address
 * or an error, and ResolveTarget then adds what a LAN search knows. The search is passed in as a
 * callback, so the test can count its runs and no network is needed.
 */
#include "node/dial/target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/book/peers.h"
#include "support/tempdir.h"

namespace {

// A catalogue whose text of each key names the key.
std::string KeyText(std::string_view key) {
    // The angle brackets mark text that came through the catalogue, which lets the test tell it
    // from the built-in messages.
    return "<" + std::string(key) + ">";
}

// Spaces around the text and between digits are dropped, so " 123 456 789 " gives 123456789 and
// keeps the trimmed text as its name. Numbers that are not positive get the "digits" message,
// while twenty nines, too large for 64 bits, get "bad" like any other unusable word.
TEST(Target, ParseTargetTable) {
    testing_support::TempDir dir;
    auto book = node::LoadPeers(dir / "peers.json");
    // The row "987654321" relies on this record: its ID and the name "Office" come from the book,
    // not from the typed text.
    book->Remember("known", 987654321, "Office", "");
    struct Case {
        const char* text;
        const char* failKey;  // "" on success
        std::int64_t number;
        std::string id, name, addr;
    } cases[] = {
        {"", "main.target.empty", 0, "", "", ""},
        {"  \t ", "main.target.empty", 0, "", "", ""},
        {"0", "main.target.digits", 0, "", "", ""},
        {"-12", "main.target.digits", 0, "", "", ""},
        {"000 000 000", "main.target.digits", 0, "", "", ""},
        {"hello", "main.target.bad", 0, "", "", ""},
        {"12a", "main.target.bad", 0, "", "", ""},
        {"99999999999999999999", "main.target.bad", 0, "", "", ""},
        {" 123 456 789 ", "", 123456789, "", "123 456 789", ""},
        {"42", "", 42, "", "42", ""},
        {"987654321", "", 987654321, "known", "Office", ""},
        {" 192.168.1.5 ", "", 0, "", "192.168.1.5", "192.168.1.5"},
        {"host.lan:8889", "", 0, "", "host.lan:8889", "host.lan:8889"},
        {"::1", "", 0, "", "::1", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const node::Target t = node::ParseTarget(c.text, *book, KeyText);
        if (*c.failKey != 0) {
            EXPECT_FALSE(t.Ok);
            EXPECT_EQ(t.Message, KeyText(c.failKey));
            // Without a catalogue: the built-in text.
            const node::Target plain = node::ParseTarget(c.text, *book, {});
            EXPECT_FALSE(plain.Ok);
            EXPECT_FALSE(plain.Message.empty());
            // No '<' means that no text from KeyText leaked into the built-in message.
            EXPECT_EQ(plain.Message.find('<'), std::string::npos) << plain.Message;
            continue;
        }
        EXPECT_TRUE(t.Ok);
        EXPECT_EQ(t.Message, "");
        EXPECT_EQ(t.Entry.Peer.Number, c.number);
        EXPECT_EQ(t.Entry.Peer.ID, c.id);
        EXPECT_EQ(t.Entry.Peer.Name, c.name);
        EXPECT_EQ(t.Entry.Addr, c.addr);
    }
}

TEST(Target, ResolveTargetRunsDiscoveryOnlyForNumbers) {
    node::Book book("");
    int runs = 0;
    const node::Discoverer discover = [&] {
        ++runs;
        return std::vector<proto::Discovered>{
            {.ID = "abc", .Name = "lan box", .Addr = "10.1.1.1", .Auth = true, .Num = 123456789}};
    };
    // With no list given, a number starts the search. The host found has Auth set, so its ID is
    // taken on the strength of the number alone.
    auto t = node::ResolveTarget("123 456 789", std::nullopt, book, discover);
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(t.Ok);
    EXPECT_TRUE(t.Entry.OnLAN);
    EXPECT_TRUE(t.Entry.ByNumber);
    EXPECT_EQ(t.Entry.Peer.ID, "abc");
    EXPECT_EQ(t.Entry.Addr, "10.1.1.1");

    // An address needs no search: it counts as on the LAN at once, and Checked stays false because
    // nobody looked.
    auto ip = node::ResolveTarget("10.9.9.9", std::nullopt, book, discover);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ip.Entry.OnLAN);
    EXPECT_FALSE(ip.Entry.Checked);

    // A list passed in, even an empty one, replaces the search, so the counter stays at 1 although
    // the number was not found.
    auto given = node::ResolveTarget("123456789", std::vector<proto::Discovered>{}, book, discover);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(given.Entry.Checked);
    EXPECT_FALSE(given.Entry.OnLAN);

    // Text that does not parse fails before the search could start.
    auto bad = node::ResolveTarget("nonsense", std::nullopt, book, discover);
    EXPECT_FALSE(bad.Ok);
    EXPECT_EQ(runs, 1);
}

}  // namespace
