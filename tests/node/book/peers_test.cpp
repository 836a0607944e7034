/*
 * Covers the saved list of computers, from its number and time formats to the JSON file and the
 * order of the list shown. LoadPeers reads a path into a book, and changes to that book are
 * written back to the same path, so many tests load the file a second time to see what was really
 * stored. A file that cannot be parsed is the exception: the book then works in memory and leaves
 * the file alone. RememberMAC depends on a lookup function handed to LoadPeers, which the tests
 * replace with fixed answers.
 */
#include "node/book/peers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "node/logcapture.h"
#include "support/tempdir.h"

namespace {

using node::Book;
using node::LoadPeers;
using node::Peer;
using node::Stamp;
using node::WinPlace;
using nodetest::LogCapture;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
std::vector<std::string> IDs(const std::vector<Peer>& peers) {
    std::vector<std::string> out;
    for (const Peer& p : peers)
        out.push_back(p.ID);
    return out;
}

class BookTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in declaration
    // order.
    std::string path = dir / "cfg/peers.json";
    // Creates the folder but not the file, so a test that writes nothing first starts from an
    // empty book.
    void SetUp() override { std::filesystem::create_directories(dir / "cfg"); }
};

// Grouping goes by the length of the text, minus sign included. "-12345678" has nine characters
// and becomes "-12 345 678", while "-123456789" has ten and stays whole.
TEST(FormatNumberTest, GroupsNineDigitsOnly) {
    struct Case {
        std::int64_t n;
        const char* want;
    } cases[] = {{123456789, "123 456 789"}, {12345, "12345"},
                 {1234567890, "1234567890"}, {0, "0"},
                 {-12345678, "-12 345 678"}, {-123456789, "-123456789"}};
    for (const auto& c : cases)
        EXPECT_EQ(node::FormatNumber(c.n), c.want) << c.n;
}

// Fields are filled from the weakest to the strongest, and each new one takes over the title: ID,
// number, name, alias.
TEST(PeerTest, TitleFallsBack) {
    Peer p{.ID = "abcd"};
    EXPECT_EQ(p.Title(), "abcd");
    p.Number = 123456789;
    EXPECT_EQ(p.Title(), "123 456 789");
    p.Name = "office";
    EXPECT_EQ(p.Title(), "office");
    p.Alias = "Mum";
    EXPECT_EQ(p.Title(), "Mum");
}

// The offset is kept as written, and trailing zeros of the fraction are dropped: ".120" comes back
// as ".12", and ".000" disappears with its dot.
TEST(StampTest, TextRoundTrip) {
    struct Case {
        const char* in;
        const char* out;  // as written back
    } cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2026-12-14T15:04:05.123456789+03:00", "2026-12-14T15:04:05.123456789+03:00"},
        {"2026-12-14T15:04:05.120+03:00", "2026-12-14T15:04:05.12+03:00"},
        {"2024-02-29T23:59:59-05:30", "2024-02-29T23:59:59-05:30"},
        {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        auto t = Stamp::ParseRFC3339(c.in);
        ASSERT_TRUE(t) << c.in;
        EXPECT_EQ(t->RFC3339(), c.out);
    }
    // The first instant of year 1 is the zero stamp; records that were never used carry it in the
    // file.
    EXPECT_TRUE(Stamp::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
    // Same instant, different offsets.
    EXPECT_TRUE(Stamp::ParseRFC3339("2026-12-14T12:00:00Z")
                    ->Same(*Stamp::ParseRFC3339("2026-12-14T15:00:00+03:00")));
    // Among the refused texts are a space in place of the "T", a day that February lacks, no
    // offset at all, and a dot without digits.
    for (const char* bad : {"", "yesterday", "2026-12-14 15:04:05Z", "2026-02-30T00:00:00Z",
                            "2026-12-14T15:04:05", "2026-12-14T15:04:05.Z"}) {
        EXPECT_FALSE(Stamp::ParseRFC3339(bad)) << bad;
    }
    // The text must keep the clock's full precision, or the instant read back would differ.
    const Stamp now = Stamp::Now();
    EXPECT_TRUE(Stamp::ParseRFC3339(now.RFC3339())->Same(now));
}

TEST_F(BookTest, FileFormatExactly) {
    // One record survives out of three: null and the entry without an id are dropped. The byte
    // order mark is skipped, "ID" and "Name" match their lower-case keys, and the unknown key is
    // ignored.
    WriteFile(path,
              "\xEF\xBB\xBF[null, {\"name\": \"no id\"}, {\"ID\": \"b1\", \"Name\": \"<b&>\", "
              "\"num\": 123456789, \"fav\": true, \"pw\": \"s3cret\", \"addr\": \"10.0.0.2\", "
              "\"last\": \"2026-12-14T15:04:05.5+01:00\", \"alias\": \"x\", \"mac\": "
              "\"aa:bb:cc:dd:ee:ff\", \"quality\": \"high\", \"zoom\": 1.5, \"muted\": true, "
              "\"win\": {\"x\": -5, \"y\": 6, \"w\": 800, \"h\": 600, \"full\": true}, "
              "\"unknown\": [1]}]");
    auto book = LoadPeers(path);
    ASSERT_EQ(book->AllForTests().size(), 1u);
    // Zero and empty arguments leave a record with just an ID and the time of use.
    book->Remember("a0", 0, "", "");
    // Remember takes this from the clock, so the expected text below has to be built from the
    // stored value.
    const Stamp used = book->Get("a0")->LastUsed;
    // An empty password still creates the record, but no "pw" key is written. It is not a use
    // either, so "last" stays at the zero stamp. This save writes the whole list, a0 included.
    book->SetPassword("c2", "");
    const std::string want =
        "[\n"
        "  {\n"
        "    \"id\": \"a0\",\n"
        "    \"name\": \"\",\n"
        "    \"last\": \"" +
        used.RFC3339() +
        "\"\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"b1\",\n"
        "    \"num\": 123456789,\n"
        "    \"name\": \"\\u003cb\\u0026\\u003e\",\n"
        "    \"fav\": true,\n"
        "    \"pw\": \"s3cret\",\n"
        "    \"addr\": \"10.0.0.2\",\n"
        "    \"last\": \"2026-12-14T15:04:05.5+01:00\",\n"
        "    \"alias\": \"x\",\n"
        "    \"mac\": \"aa:bb:cc:dd:ee:ff\",\n"
        "    \"quality\": \"high\",\n"
        "    \"zoom\": 1.5,\n"
        "    \"muted\": true,\n"
        "    \"win\": {\n"
        "      \"x\": -5,\n"
        "      \"y\": 6,\n"
        "      \"w\": 800,\n"
        "      \"h\": 600,\n"
        "      \"full\": true\n"
        "    }\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"c2\",\n"
        "    \"name\": \"\",\n"
        "    \"last\": \"0001-01-01T00:00:00Z\"\n"
        "  }\n"
        "]";
    EXPECT_EQ(ReadFile(path), want);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds passwords, so the owner alone may read and write it. The save has to see to
    // this even though the file already existed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Read back, the records are the same.
    auto again = LoadPeers(path);
    EXPECT_EQ(again->AllForTests(), book->AllForTests());

    // An empty list is two characters, with no line break between the brackets.
    EXPECT_EQ(node::EncodePeers({}), "[]");
}

// Separates texts that mean an empty list, such as blanks or null, from texts that do not parse.
// One field of the wrong type is enough to refuse the whole text, so a book is not loaded in part.
TEST_F(BookTest, LoadingRules) {
    struct Case {
        const char* text;
        std::size_t records;  // SIZE_MAX: unparsable
    } cases[] = {
        {"", 0},
        {" \r\n\t", 0},
        {"\xEF\xBB\xBF  ", 0},
        {"null", 0},
        {"[]", 0},
        {"[{\"id\":\"a\",\"name\":\"one\"},{\"id\":\"a\",\"name\":\"two\"}]", 1},
        {"[{\"id\":\"\"},{\"id\":\"b\"},{\"id\":\"c\"}]", 2},
        {"[{\"id\":\"a\",\"num\":\"12\"}]", SIZE_MAX},
        {"[{\"id\":\"a\",\"last\":\"yesterday\"}]", SIZE_MAX},
        {"[{\"id\":\"a\",\"last\":\"\"}]", SIZE_MAX},
        {"[{\"id\":\"a\",\"win\":[1]}]", SIZE_MAX},
        {"[1]", SIZE_MAX},
        {"{\"id\":\"a\"}", SIZE_MAX},
        {"[{\"id\":\"a\",", SIZE_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Decoding shows whether the text parses; the number of records is checked on the loaded
        // book, where entries sharing an ID have become one.
        auto peers = node::DecodePeers(c.text);
        if (c.records == SIZE_MAX) {
            EXPECT_FALSE(peers);
            continue;
        }
        ASSERT_TRUE(peers);
        WriteFile(path, c.text);
        // For ids "", "b" and "c" this is 2, since the record with an empty id is dropped.
        EXPECT_EQ(LoadPeers(path)->AllForTests().size(), c.records);
    }
    WriteFile(path, "[{\"id\":\"a\",\"name\":\"one\"},{\"id\":\"a\",\"name\":\"two\"}]");
    // Of two entries with the same ID the later one wins.
    EXPECT_EQ(LoadPeers(path)->Get("a")->Name, "two");
    // A file that does not exist is an empty book, not an error.
    EXPECT_TRUE(LoadPeers(dir / "cfg/missing.json")->AllForTests().empty());
}

TEST_F(BookTest, BrokenFileStaysByteIdentical) {
    // Cut off in the middle of "true", so the parser fails after it has already met a valid id.
    const std::string text = "[{\"id\": \"a\", \"fav\": tru";
    WriteFile(path, text);
    // Has to exist before LoadPeers runs, because the messages come from loading.
    LogCapture log;
    auto book = LoadPeers(path, [](const std::string&) -> base::Result<base::Bytes> {
        return base::Bytes{0xAA, 1, 2, 3, 4, 0x0F};
    });
    const auto lines = log.Lines();
    // An ASSERT, because the lines are indexed right below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Список компьютеров " + path + " не разобрался: "));
    EXPECT_EQ(lines[1],
              "  Избранное и сохранённые пароли остаются в файле; писать поверх не будем.");
    EXPECT_EQ(lines[2],
              "  Почините файл или уберите его в сторону — тогда список начнётся заново.");
    EXPECT_TRUE(book->AllForTests().empty());
    // From here on the changes take effect in memory, as the checks on the record show, while the
    // file keeps its bytes.
    book->Remember("b", 7, "bee", "10.0.0.7:8889");
    book->SetFavourite("b", true);
    book->SetPassword("b", "pw");
    EXPECT_EQ(IDs(book->AllForTests()), std::vector<std::string>{"b"});
    EXPECT_TRUE(book->Get("b")->Fav);
    EXPECT_EQ(ReadFile(path), text);

    // RememberMAC is the one change that reports its failed save.
    book->RememberMAC("b", "10.0.0.7");
    // Each byte becomes two lower-case hex digits, so 1 is "01" and 0x0F is "0f". The address
    // stays in the book although the save failed.
    EXPECT_EQ(book->Get("b")->MAC, "aa:01:02:03:04:0f");
    EXPECT_TRUE(log.Lines().back().starts_with(
        "Пробуждение: MAC-адрес aa:01:02:03:04:0f (10.0.0.7) узнали, но записать не вышло: "
        "список компьютеров "));
    EXPECT_EQ(ReadFile(path), text);
}

TEST_F(BookTest, ChangesAndWhenTheySave) {
    auto book = LoadPeers(path);
    // Saves leave a file whose modification we watch by rewriting it in between.
    const auto saved = [&](const auto& change) {
        // Overwriting the file does not disturb the book, which writes its whole list from memory
        // and does not read the file again. Text other than the marker therefore means that the
        // change saved.
        WriteFile(path, "marker");
        change();
        return ReadFile(path) != "marker";
    };
    EXPECT_TRUE(saved([&] { book->Remember("a", 5, "ay", "1.2.3.4"); }));
    // An empty ID is refused outright, so there is nothing to save.
    EXPECT_FALSE(saved([&] { book->Remember("", 5, "x", "y"); }));
    const WinPlace place{10, 20, 800, 600, false};
    // A window with zero width is not a place: it is neither stored nor saved.
    EXPECT_FALSE(saved([&] { book->RememberWindow("a", WinPlace{0, 0, 0, 600}); }));
    EXPECT_FALSE(book->Get("a")->Win);
    EXPECT_TRUE(saved([&] { book->RememberWindow("a", place); }));
    // Repeating the same place writes nothing; the view behaves the same way below.
    EXPECT_FALSE(saved([&] { book->RememberWindow("a", place); }));
    EXPECT_TRUE(saved([&] { book->RememberView("a", "fast", 2, true); }));
    EXPECT_FALSE(saved([&] { book->RememberView("a", "fast", 2, true); }));
    EXPECT_TRUE(saved([&] { book->SetAlias("a", "  Work  ", "", 0); }));
    EXPECT_EQ(book->Get("a")->Alias, "Work");
    // Trimming comes before the comparison, so "Work " equals the stored "Work" and counts as no
    // change.
    EXPECT_FALSE(saved([&] { book->SetAlias("a", "Work ", "", 0); }));
    // An unknown ID still causes a write, yet no record is created for it.
    EXPECT_TRUE(saved([&] { book->SetFavourite("ghost", true); }));
    EXPECT_FALSE(book->Get("ghost"));
    EXPECT_TRUE(saved([&] { book->SetPassword("a", "pw"); }));
    // Unlike the window, view and alias, a password is written again even when it is the same.
    EXPECT_TRUE(saved([&] { book->SetPassword("a", "pw"); }));

    // A spaces-only alias seeds a new record and leaves no alias.
    book->SetAlias("n", "   ", "", 123456789);
    EXPECT_EQ(book->Get("n")->Alias, "");
    EXPECT_EQ(book->Get("n")->Title(), "123 456 789");
    // Giving an alias is not a use, so the time stays zero.
    EXPECT_TRUE(book->Get("n")->LastUsed.IsZero());
    EXPECT_EQ(book->ByNumber(123456789)->ID, "n");
    EXPECT_FALSE(book->ByNumber(42));

    // Remember keeps what it is not given.
    book->Remember("a", 0, "", "");
    const Peer a = *book->Get("a");
    EXPECT_EQ(a.Number, 5);
    EXPECT_EQ(a.Name, "ay");
    EXPECT_EQ(a.Addr, "1.2.3.4");
    // Compares whole records, so the time of use has to survive the trip through the file too.
    EXPECT_EQ(LoadPeers(path)->Get("a"), a);

    // Forgetting an unknown ID still writes the file.
    EXPECT_TRUE(saved([&] { book->Forget("nobody"); }));
    book->Forget("a");
    EXPECT_FALSE(LoadPeers(path)->Get("a"));

    // Whatever the order of changes, the file is sorted by ID.
    auto other = LoadPeers(dir / "cfg/other.json");
    other->SetAlias("n", " ", "", 123456789);
    other->SetPassword("n", "");
    EXPECT_EQ(ReadFile(dir / "cfg/other.json"), ReadFile(path)) << "same records, same text";
}

TEST_F(BookTest, RememberMACOnlyWhenLookupWorks) {
    LogCapture log;
    {
        // Loaded without a lookup function, so the built-in one answers, and here it fails with
        // the reason quoted in the log line.
        auto without = LoadPeers(path);
        without->RememberMAC("a", "10.0.0.9");  // unknown record: the default lookup fails first
        EXPECT_TRUE(
            log.Has("Пробуждение: MAC-адрес 10.0.0.9 не узнать (MAC-адрес на этой системе узнавать "
                    "нечем) — разбудить его потом не получится"));
    }
    int calls = 0;
    auto book = LoadPeers(path, [&](const std::string& ip) -> base::Result<base::Bytes> {
        ++calls;
        EXPECT_EQ(ip, "10.0.0.9");
        return base::Bytes{1, 2, 3, 4, 5, 6};
    });
    book->Remember("a", 0, "ay", "");
    book->RememberMAC("a", "10.0.0.9");
    EXPECT_TRUE(log.Has("Пробуждение: запомнили MAC-адрес 01:02:03:04:05:06 (10.0.0.9)"));
    EXPECT_EQ(LoadPeers(path)->Get("a")->MAC, "01:02:03:04:05:06");
    // The marker shows whether a save happened, since any save would replace it.
    WriteFile(path, "marker");
    book->RememberMAC("a", "10.0.0.9");  // unchanged: no save
    EXPECT_EQ(ReadFile(path), "marker");
    // The lookup still runs for an unknown record; its result is then dropped and no record is
    // made.
    book->RememberMAC("zz", "10.0.0.9");  // no record: nothing stored
    EXPECT_FALSE(book->Get("zz"));
    book->RememberMAC("a", "");
    // Two lookups for a and one for zz. The empty address ended the call before the lookup.
    EXPECT_EQ(calls, 3);
}

// Favourites lead even when never used, then come used computers with the latest first, and
// never-used ones follow.
TEST_F(BookTest, AllOrdering) {
    WriteFile(path,
              "[{\"id\":\"old\",\"name\":\"old\",\"last\":\"2026-12-14T10:00:00Z\"},"
              "{\"id\":\"new\",\"name\":\"new\",\"last\":\"2026-12-14T13:59:00+03:00\"},"
              "{\"id\":\"fav\",\"name\":\"zz\",\"fav\":true},"
              "{\"id\":\"b\",\"name\":\"Beta\"},"
              "{\"id\":\"a\",\"name\":\"alpha\"}]");
    auto book = LoadPeers(path);
    // 13:59+03:00 is 10:59Z, later than 10:00Z.
    EXPECT_EQ(IDs(book->AllForTests()), (std::vector<std::string>{"fav", "new", "old", "a", "b"}));
    // Remember marks b as used now, which lifts it out of the never-used tail; the favourite still
    // stays ahead.
    book->Remember("b", 0, "", "");
    EXPECT_EQ(IDs(book->AllForTests()), (std::vector<std::string>{"fav", "b", "new", "old", "a"}));
}

TEST_F(BookTest, SortedListFollowsEveryChange) {
    // A lookup that succeeds, so that the "mac" step really changes a record.
    auto book = LoadPeers(path, [](const std::string&) -> base::Result<base::Bytes> {
        return base::Bytes{1, 2, 3, 4, 5, 6};
    });
    book->Remember("a", 5, "ay", "");
    book->Remember("b", 0, "bee", "");
    // The steps run in order on one book and build on each other: the alias and window steps need
    // the c made by "new record", and "forget" removes the b changed earlier.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"remember", [&] { book->Remember("a", 0, "", "10.0.0.1"); }},
        {"new record", [&] { book->Remember("c", 7, "cee", ""); }},
        {"favourite", [&] { book->SetFavourite("b", true); }},
        {"alias", [&] { book->SetAlias("c", "Aardvark", "", 0); }},
        {"alias seeds", [&] { book->SetAlias("d", "Dee", "dee", 9); }},
        {"password", [&] { book->SetPassword("a", "pw"); }},
        {"view", [&] { book->RememberView("b", "fast", 1.5, true); }},
        {"window",
         [&] {
             book->RememberWindow("c", WinPlace{1, 2, 300, 200, false});
         }},
        {"mac", [&] { book->RememberMAC("a", "10.0.0.1"); }},
        {"forget", [&] { book->Forget("b"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const auto before = book->Sorted();
        // Asked twice with no change between, so the list handed out has to be the same one.
        EXPECT_EQ(book->Sorted(), before) << "an unchanged book hands out the same list";
        change();
        // The file holds every change; the list read afresh from it is what
        // the book must show now.
        EXPECT_EQ(*book->Sorted(), LoadPeers(path)->AllForTests());
        EXPECT_EQ(book->AllForTests(), *book->Sorted());
    }
}

}  // namespace
