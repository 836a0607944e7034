/*
 * Checks how saved computers, those found on the local network and relay answers are merged into
 * the two lists on show, Favourites and Others. Entries are matched by ID, and a computer that is
 * both a favourite and used appears in both lists. What the book knows takes precedence, and a
 * find fills the gaps and adds the network facts. The last test uses the form that writes into
 * existing Sections and holds it against a fresh build.
 */
#include "node/book/sections.h"

#include <gtest/gtest.h>

namespace {

using node::BuildSections;
using node::ListEntry;
using node::Peer;
using proto::Discovered;

// A non-zero last use, shared by all used records here, so none is more recent than another.
const node::Stamp kUsed{63900000000, 0, 0};

std::vector<std::string> IDs(const std::vector<ListEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.Peer.ID);
    return out;
}

TEST(SectionsTest, WhichComputersGoWhere) {
    // favused belongs in both lists and favnever in Favourites alone. nearby was never used and
    // gets into Others through the find, while forgotten, with neither use, star nor find, appears
    // nowhere.
    const std::vector<Peer> known = {
        {.ID = "favused", .Fav = true, .LastUsed = kUsed},
        {.ID = "self", .Fav = true, .LastUsed = kUsed},
        {.ID = "used", .LastUsed = kUsed},
        {.ID = "favnever", .Fav = true},
        {.ID = "nearby", .Name = "own name"},
        {.ID = "forgotten", .Password = "pw"},
    };
    // The entry without an ID is skipped, and self is this computer's own ID, passed to
    // BuildSections below, which keeps it out of both lists.
    const std::vector<Discovered> found = {
        {.ID = "", .Name = "no id", .Addr = "10.0.0.1"},
        {.ID = "self", .Name = "me", .Addr = "10.0.0.2"},
        {.ID = "lan2", .Name = "beta", .Addr = "10.0.0.3"},
        {.ID = "nearby", .Name = "lan name", .Addr = "10.0.0.4", .Auth = true, .Num = 42},
        {.ID = "lan1", .Name = "Alpha", .Addr = "10.0.0.5", .Num = 7},
        {.ID = "lan2", .Name = "beta", .Addr = "10.0.0.6", .Auth = true},
    };
    const auto s = BuildSections(known, found, {{"used", true}, {"lan1", false}}, true, "self");
    EXPECT_EQ(IDs(s.Favourites), (std::vector<std::string>{"favused", "favnever"}));
    // Used computers come first, then the saved one that was found nearby, then those known from
    // the network alone, by name: Alpha before beta.
    EXPECT_EQ(IDs(s.Others),
              (std::vector<std::string>{"favused", "used", "nearby", "lan1", "lan2"}));

    const ListEntry& nearby = s.Others[2];
    EXPECT_EQ(nearby.Peer.Name, "own name");
    // The saved record has no number, so 42 is taken from the find, whereas its own name is kept
    // over "lan name".
    EXPECT_EQ(nearby.Peer.Number, 42);
    EXPECT_TRUE(nearby.OnLAN);
    EXPECT_EQ(nearby.Addr, "10.0.0.4");
    EXPECT_TRUE(nearby.Auth);
    // Absent from the relay answers, which counts as not on the relay.
    EXPECT_FALSE(nearby.OnRelay);

    EXPECT_TRUE(s.Others[1].OnRelay);
    EXPECT_FALSE(s.Others[1].OnLAN);
    EXPECT_EQ(s.Others[1].Addr, "");

    // A LAN-only computer: ID, name and number from the find, the later find wins.
    const ListEntry lan2 = s.Others[4];
    EXPECT_EQ(lan2.Peer, (Peer{.ID = "lan2", .Name = "beta"}));
    EXPECT_EQ(lan2.Addr, "10.0.0.6");
    EXPECT_TRUE(lan2.Auth);
    EXPECT_EQ(s.Others[3].Peer.Number, 7);
    for (const auto& e : s.Others) {
        // Checked comes from the call's argument and is set on each entry, whether or not the
        // relay answers mention it.
        EXPECT_TRUE(e.Checked);
        EXPECT_FALSE(e.ByNumber);
    }
}

TEST(SectionsTest, UncheckedAndEmpty) {
    const auto none = BuildSections({}, {}, {}, false, "");
    EXPECT_TRUE(none.Favourites.empty());
    EXPECT_TRUE(none.Others.empty());

    // With no relay check made, neither flag may be set. The record a is both favourite and used,
    // so the loop below meets it in both lists.
    const auto s =
        BuildSections({{.ID = "a", .Number = 9, .Fav = true, .LastUsed = kUsed}},
                      {{.ID = "b", .Name = "b", .Num = 3}, {.ID = "a", .Num = 5}}, {}, false, "");
    ASSERT_EQ(s.Others.size(), 2u);
    EXPECT_EQ(s.Others[0].Peer.Number, 9) << "the book's number wins";
    for (const auto* list : {&s.Favourites, &s.Others}) {
        for (const auto& e : *list) {
            EXPECT_FALSE(e.OnRelay);
            EXPECT_FALSE(e.Checked);
        }
    }
}

TEST(SectionsTest, LanOnlyByNameIgnoringCaseThenID) {
    const std::vector<Discovered> found = {
        {.ID = "z", .Name = "Same"}, {.ID = "k", .Name = "beta"}, {.ID = "m", .Name = "same"},
        {.ID = "a", .Name = "Sam"},  {.ID = "q", .Name = ""},
    };
    // Lower-cased, the names run "", "beta", "sam", "same". z and m tie on "same", so the ID
    // decides and m comes first.
    const auto s = BuildSections({}, found, {}, true, "");
    EXPECT_EQ(IDs(s.Others), (std::vector<std::string>{"q", "k", "a", "m", "z"}));
}

TEST(SectionsTest, BuildingOverAnEarlierListLeavesNothingOfIt) {
    // The earlier list has more entries, LAN facts, a password, a relay
    // answer and an entry typed by number; each later list must equal one
    // built afresh.
    const std::vector<Peer> big = {
        {.ID = "a",
         .Name = "long name of computer a",
         .Fav = true,
         .Password = "pw",
         .LastUsed = kUsed,
         .Alias = "the alias of a",
         .MAC = "00:11:22:33:44:55"},
        {.ID = "b", .Fav = true, .LastUsed = kUsed},
        {.ID = "c", .LastUsed = kUsed},
    };
    const std::vector<Discovered> lan = {
        {.ID = "a", .Name = "lan a", .Addr = "10.0.0.1", .Auth = true, .Num = 5},
        {.ID = "x", .Name = "only on the lan", .Addr = "10.0.0.9", .Num = 9},
    };
    // The ID c again, but now a favourite, so its entry has to move into a list where the earlier
    // build did not have it.
    const std::vector<Peer> small = {{.ID = "c", .Fav = true, .LastUsed = kUsed}};
    struct Case {
        std::vector<Peer> known;
        std::vector<Discovered> found;
        std::map<std::string, bool> online;
        bool checked;
    } cases[] = {
        {small, {}, {}, false},
        {{}, {}, {}, true},
        {big, {}, {{"c", true}}, true},
        {small, {{.ID = "y", .Name = "y"}}, {}, true},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so each one overwrites the full earlier list and not the
        // result of the case before.
        node::Sections out = BuildSections(big, lan, {{"a", true}, {"b", true}}, true, "");
        // BuildSections leaves ByNumber false, so it is set by hand here; a reused entry that kept
        // the flag would then differ from the fresh one.
        for (auto& e : out.Others)
            e.ByNumber = true;
        // This form fills out in place, so leftover entries and leftover fields would both show in
        // the comparison with the fresh build.
        BuildSections(out, c.known, c.found, c.online, c.checked, "");
        const auto fresh = BuildSections(c.known, c.found, c.online, c.checked, "");
        EXPECT_EQ(out.Favourites, fresh.Favourites);
        EXPECT_EQ(out.Others, fresh.Others);
    }
}

}  // namespace
