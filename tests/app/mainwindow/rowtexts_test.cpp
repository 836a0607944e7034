/*
 * Checks the texts shown for known computers (rows, status line, own-number line, row menu) and
 * the parser of hardware addresses. A small helper builds entries with unset facts left at their
 * defaults; they then go through the row builder, or through the flattening of two sections into
 * one list. The current time is passed in as a fixed value, so no expected age hangs on the real
 * clock. Language and time zone belong to the whole process, so the fixture sets both before each
 * test; the expected texts are English and UTC unless a test switches them.
 */
#include "app/mainwindow/rowtexts.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "app/text/uilang.h"
#include "lang/lang.h"

namespace {

using namespace std::chrono_literals;
using app::menuAction;
using app::reach;

class RowTextsTest : public ::testing::Test {
  protected:
    // Languages are registered before one is chosen. The zone goes in through the environment, and
    // tzset makes the C library take it up for the local dates checked below.
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Only the language is put back. A test that moved the time zone leaves it moved, and the next
    // SetUp returns it to UTC.
    void TearDown() override { lang::Set("en"); }
};

// 2026-03-05 12:00:00 UTC.
const app::WallTime kMarch5 = app::WallTime(std::chrono::seconds(1772712000));

// The rows of a list built afresh.
std::vector<app::peerRow> flatten(const std::vector<node::ListEntry>& favourites,
                                  const std::vector<node::ListEntry>& others, app::WallTime now) {
    // Starts from an empty vector, so the result can serve as the reference for a list flattened
    // over earlier rows.
    std::vector<app::peerRow> rows;
    app::flattenSections(rows, favourites, others, now);
    return rows;
}

// The ages lie around the bounds: 59 s is still "just now" and 60 s is "1 min ago". Parts of a
// unit are cut off, not rounded, so 59 min 59 s stays at 59 min and 29 d 23 h at 29 d.
TEST_F(RowTextsTest, AgeBoundsBelongToTheNextStep) {
    const app::WallTime now = kMarch5 + 24h * 60;
    struct Case {
        std::chrono::seconds ago;
        const char* want;
    } cases[] = {
        {-5min, "just now"},  // a clock ahead of ours
        {0s, "just now"},    {59s, "just now"},
        {60s, "1 min ago"},  {59min + 59s, "59 min ago"},
        {1h, "1 h ago"},     {23h + 59min, "23 h ago"},
        {24h, "yesterday"},  {47h, "yesterday"},
        {48h, "2 d ago"},    {29 * 24h + 23h, "29 d ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ago.count());
        EXPECT_EQ(app::agoTextForTests(now - c.ago, now), c.want);
    }
}

// 720 h is exactly 30 days, the first age given as a date. The date is that of the use, not of
// now, so 400 days later the text is still 5 March.
TEST_F(RowTextsTest, AgeOfThirtyDaysIsTheLocalDateInEachLanguage) {
    struct Case {
        const char* lang;
        std::chrono::hours after;
        const char* want;
    } cases[] = {
        {"en", 720h, "Mar 5, 2026"},
        {"ru", 720h, "05.03.2026"},
        {"en", 24h * 400, "Mar 5, 2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        lang::Set(c.lang);
        EXPECT_EQ(app::agoTextForTests(kMarch5, kMarch5 + c.after), c.want);
    }
    // The date is the local one: an hour before midnight UTC is the next
    // day two hours east.
    ::setenv("TZ", "EET-2", 1);
    ::tzset();
    lang::Set("en");
    // The layout spells out the sample date 2 January 2006, here in two forms at once. 12:00 plus
    // 11 h is 23:00 UTC, which is 01:00 on 6 March in the zone set above; in a POSIX TZ value the
    // minus sign means east of UTC.
    EXPECT_EQ(app::formatDate("Jan 2, 2006 / 02.01.2006", kMarch5 + 11h),
              "Mar 6, 2026 / 06.03.2026");
}

node::ListEntry entry(std::string id, std::int64_t num, std::string name) {
    node::ListEntry e;
    e.Peer.ID = std::move(id);
    e.Peer.Number = num;
    e.Peer.Name = std::move(name);
    return e;
}

// The title takes the alias before the name, and the number when there is no name; a favourite
// gets a star. The detail starts with the number, or with the ID when the number is 0, and leaves
// out facts the entry lacks. "Offline" needs Checked: with neither a LAN nor a relay sighting and
// no finished check, the row says it is still checking.
TEST_F(RowTextsTest, RowTextsFromEntryFacts) {
    const app::WallTime now = kMarch5;
    node::ListEntry fav = entry("a1", 123456789, "Office");
    fav.Peer.Fav = true;
    fav.Peer.Alias = "Work";
    fav.OnLAN = true;
    fav.Addr = "192.168.1.7";
    fav.Auth = true;
    // The added constant turns Unix seconds into the count a Stamp holds; with it a use two hours
    // before now reads "2 h ago".
    fav.Peer.LastUsed =
        node::Stamp{(std::chrono::system_clock::to_time_t(now - 2h)) + 62135596800, 0, 0};

    node::ListEntry relayed = entry("b2", 0, "Laptop");
    relayed.OnRelay = true;
    relayed.Addr = "10.0.0.2";  // not on the LAN: the address is not shown
    relayed.Checked = true;

    node::ListEntry offline = entry("c3", 42, "");
    offline.Checked = true;

    node::ListEntry unknown = entry("", 0, "");

    struct Case {
        node::ListEntry e;
        std::string title, detail, state;
        reach r;
    } cases[] = {
        {fav, "\u2605 Work", "123 456 789 \u00b7 192.168.1.7 \u00b7 2 h ago \u00b7 needs password",
         "nearby", reach::nearby},
        {relayed, "Laptop", "b2", "online", reach::online},
        {offline, "42", "42", "offline", reach::offline},
        {unknown, "", "", "checking…", reach::checking},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const app::peerRow row = app::peerRowForTests(c.e, now);
        EXPECT_EQ(row.Title, c.title);
        EXPECT_EQ(row.Detail, c.detail);
        EXPECT_EQ(row.State, c.state);
        EXPECT_EQ(row.Reach, c.r);
        EXPECT_EQ(row.Entry, c.e);
    }
}

// The favourite also stands among the others and is dropped there, as its ID was already listed.
// An empty ID never counts as a repeat: the two equal entries with number 5 both stay.
TEST_F(RowTextsTest, FlattenListsAnIDOnceAtItsFirstPlace) {
    node::ListEntry fav = entry("f", 0, "Fav");
    fav.Peer.Fav = true;
    const auto other = entry("o", 0, "Other");
    const auto noID1 = entry("", 5, "");
    const auto noID2 = entry("", 5, "");
    const auto rows = flatten({fav}, {other, fav, noID1, noID2}, kMarch5);
    std::vector<std::string> titles;
    for (const auto& r : rows)
        titles.push_back(r.Title);
    EXPECT_EQ(titles, (std::vector<std::string>{"\u2605 Fav", "Other", "5", "5"}));
}

// Flattening may reuse the rows already in the vector, so each case starts from a filled one with
// the sections swapped and a later time. There fav was used 3.5 h ago ("3 h ago"), against "2 h
// ago" in the new list. The cases cover an empty, a shorter and an equally long result, where
// leftover rows, texts or flags would show up as a difference from the fresh list.
TEST_F(RowTextsTest, FlattenOverAnEarlierListLeavesNothingOfIt) {
    node::ListEntry fav = entry("f", 123456789, "A computer with a long name");
    fav.Peer.Fav = true;
    fav.OnLAN = true;
    fav.Addr = "192.168.1.7";
    fav.Auth = true;
    // Used two hours before kMarch5: its age differs between the two lists.
    fav.Peer.LastUsed = node::Stamp{1772712000 - 7200 + 62135596800, 0, 0};
    node::ListEntry other = entry("o", 0, "Other");
    other.Checked = true;
    const std::vector<node::ListEntry> favs = {fav}, others = {other, fav, entry("", 5, "")};
    struct Case {
        std::vector<node::ListEntry> favourites, others;
    } cases[] = {
        {{}, {}},
        {{}, {entry("n", 0, "N")}},
        {{fav}, {entry("", 0, ""), other}},
        {favs, others},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.favourites.size() + c.others.size());
        std::vector<app::peerRow> rows = flatten(others, favs, kMarch5 + 90min);
        app::flattenSections(rows, c.favourites, c.others, kMarch5);
        EXPECT_EQ(rows, flatten(c.favourites, c.others, kMarch5));
    }
}

TEST_F(RowTextsTest, StatusAndOwnNumberLines) {
    EXPECT_EQ(app::statusLine({}), lang::T("main.status.empty"));
    node::ListEntry near = entry("n", 0, "N");
    near.OnLAN = true;
    const auto rows = flatten({}, {near, entry("x", 0, "X")}, kMarch5);
    EXPECT_EQ(app::statusLine(rows), "Known computers: 2, of them nearby: 1");

    // The number wins over the ID when both exist. The line groups nine digits by threes, but the
    // copied text has no spaces, and a short number such as 12345 is not grouped at all. With
    // neither number nor ID there is nothing to copy, which nullopt tells apart from an empty
    // text.
    struct Case {
        std::int64_t num;
        std::string id, line;
        std::optional<std::string> copy;
    } cases[] = {
        {123456789, "abcd", "Your number: 123 456 789", "123456789"},
        {12345, "", "Your number: 12345", "12345"},
        {0, "abcd", "This computer's identifier: abcd", "abcd"},
        {0, "", lang::T("main.mine.none"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(app::mineLine(c.num, c.id), c.line);
        EXPECT_EQ(app::mineCopy(c.num, c.id), c.copy);
    }
}

// An entry without an ID gets only control and files. Wake shows for the sleeper, which has a
// hardware address and is not on the LAN, and forget shows only for known computers. Being a
// favourite changes the wording of one item, not the set of actions.
TEST_F(RowTextsTest, RowMenuPerCase) {
    using A = menuAction;
    node::ListEntry lanFind = entry("l", 0, "LAN");
    lanFind.OnLAN = true;
    lanFind.Peer.MAC = "aa:bb:cc:dd:ee:ff";  // on the LAN: no wake
    node::ListEntry sleeper = entry("s", 0, "Sleeper");
    sleeper.Peer.MAC = "aa:bb:cc:dd:ee:ff";
    node::ListEntry fav = entry("f", 0, "Fav");
    fav.Peer.Fav = true;
    struct Case {
        const char* name;
        bool known;
        node::ListEntry e;
        std::vector<A> want;
    } cases[] = {
        {"typed address", false, entry("", 0, "10.0.0.1"), {A::control, A::files}},
        {"LAN find", false, lanFind, {A::control, A::files, A::separator, A::rename, A::favourite}},
        {"known sleeper",
         true,
         sleeper,
         {A::control, A::files, A::separator, A::rename, A::favourite, A::separator, A::wake,
          A::separator, A::forget}},
        {"favourite",
         true,
         fav,
         {A::control, A::files, A::separator, A::rename, A::favourite, A::separator, A::forget}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::peerRow row;
        row.Entry = c.e;
        const auto items = app::peerMenu(c.known, row);
        std::vector<A> got;
        for (const auto& it : items) {
            got.push_back(it.Action);
            // Separators carry no title, and every other item must have one.
            EXPECT_EQ(it.Title.empty(), it.Action == A::separator);
        }
        EXPECT_EQ(got, c.want);
    }
    app::peerRow favRow;
    favRow.Entry = fav;
    // Index 4 is the favourite item: control, files, separator and rename stand before it. Its
    // title names what a click would do, so it turns with the flag.
    EXPECT_EQ(app::peerMenu(true, favRow)[4].Title, lang::T("menu.unfav"));
    favRow.Entry.Peer.Fav = false;
    EXPECT_EQ(app::peerMenu(true, favRow)[4].Title, lang::T("menu.fav"));
}

// Accepted lengths here are 6, 8 and 20 octets, written in pairs split by colons or dashes, or in
// groups of four digits split by dots. Refused are other lengths such as 5 or 7 octets, mixed
// separators, digits outside hex and a short last group.
TEST_F(RowTextsTest, HardwareAddressNotations) {
    struct Case {
        const char* text;
        std::size_t octets;  // 0: refused
    } cases[] = {
        {"00:1a:2B:3c:4d:5e", 6},
        {"00-1a-2b-3c-4d-5e", 6},
        {"001a.2b3c.4d5e", 6},
        {"00:1a:2b:3c:4d:5e:6f:70", 8},
        {"0000.0000.fe80.0000.0000.0000.0200.5e10.0000.0001", 20},
        {"", 0},
        {"00:1a:2b:3c:4d", 0},
        {"00:1a:2b-3c:4d:5e", 0},
        {"00:1a:2b:3c:4d:5g", 0},
        {"0:1a:2b:3c:4d:5e:f", 0},
        {"00:1a:2b:3c:4d:5e:6f", 0},
        {"001a.2b3c.4d5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto mac = app::parseMAC(c.text);
        EXPECT_EQ(mac ? mac->size() : 0u, c.octets);
    }
    EXPECT_EQ(*app::parseMAC("001a.2b3c.4d5e"), (base::Bytes{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
}

}  // namespace
