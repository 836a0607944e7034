// The connect flow's dialling loop against a scripted dial and prompt: which
// passwords are tried, what each prompt shows, when a password is stored,
// and what is reported when the attempt ends.
#include "app/mainwindow/connect.h"

#include <gtest/gtest.h>

#include "app/text/uilang.h"
#include "lang/lang.h"
#include "proto/refusal.h"
#include "support/hostconn.h"

namespace {

// The upper fields are the input, used up in order; run fills the lists below. An empty result
// makes that dial succeed, and other text is the refusal code it fails with.
struct Script {
    std::vector<std::string> results;          // one per dial
    std::vector<app::PasswordAnswer> answers;  // one per prompt
    std::string connID = "c0ffee0000000001";
    std::string connAddr;

    // What happened.
    std::vector<std::string> tried, shown, titles, storedAtDial, status, dialogs, macs;
};

// Drives app::dialAsking with a fake dial and a fake prompt that take their next step from the
// script and record what they were given. The book is the caller's, so a test can look into it
// afterwards. Returns the connection, or null when the attempt ended without one.
std::unique_ptr<node::HostConn> run(Script& s, const node::ListEntry& entry,
                                    const std::shared_ptr<node::Book>& book) {
    std::size_t dials = 0, asks = 0;
    app::AttemptDeps deps;
    deps.Book = book;
    deps.Status = [&](const std::string& t) { s.status.push_back(t); };
    deps.SayError = [&](const std::string& title, const std::string& t) {
        s.dialogs.push_back(title + " | " + t);
    };
    deps.LearnMAC = [&](const std::string& id, const std::string& ip) {
        s.macs.push_back(id + " " + ip);
    };
    auto dial = [&](const node::ListEntry& e, const std::string& pw) {
        EXPECT_EQ(e, entry);
        s.tried.push_back(pw);
        // The password the book holds for the computer as this dial starts.
        const std::string id = entry.Peer.ID.empty() ? s.connID : entry.Peer.ID;
        // "-" stands for no record at all, while an empty string is a record without a password.
        // Reading the book here, before the result is known, shows whether a password was stored
        // ahead of its dial or only after success.
        const auto p = book->Get(id);
        s.storedAtDial.push_back(p ? p->Password : "-");
        node::Dialled d;
        // Running past the script fails the test but still returns an error without a code, so the
        // index never leaves the vector.
        if (dials >= s.results.size()) {
            ADD_FAILURE() << "dialled more often than scripted";
            d.Err = base::Error("no more");
            return d;
        }
        const std::string code = s.results[dials++];
        d.Caption = "по локальной сети";
        if (code.empty()) {
            d.C = node::HostConnForTests::Make({.Host = "10.0.0.5"}, s.connAddr, s.connID,
                                               123456789, "office-pc", pw, nullptr);
        } else {
            // The code travels with the error, whose own text shows up only where the code has no
            // translation.
            d.Err = proto::Refuse(code, base::Error("отказ"));
        }
        return d;
    };
    auto ask = [&](const std::string& title, const std::string&, const std::string& current) {
        s.titles.push_back(title);
        s.shown.push_back(current);
        if (asks >= s.answers.size()) {
            ADD_FAILURE() << "prompted more often than scripted";
            // A default answer counts as a cancelled prompt, which ends the loop instead of asking
            // again.
            return app::PasswordAnswer{};
        }
        return s.answers[asks++];
    };
    auto c = app::dialAsking(dial, ask, entry, deps);
    // The checks inside the lambdas catch a step too many; these two catch a step too few.
    EXPECT_EQ(dials, s.results.size()) << "not every scripted dial happened";
    EXPECT_EQ(asks, s.answers.size()) << "not every scripted prompt happened";
    return c;
}

// Registers the languages once per process, through the static in SetUp, and starts each test in
// English. TearDown sets English again because a test may leave another language chosen.
class ConnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool langs = [] {
            app::registerLangs();
            return true;
        }();
        (void)langs;
        lang::Set("en");
    }
    void TearDown() override { lang::Set("en"); }
};

// An entry with an ID, so a ticked password can be stored before the dial that tries it. The saved
// password is only in the entry: the book starts empty, which is why the first dial sees "-" even
// when there is one.
node::ListEntry known(std::string saved) {
    node::ListEntry e;
    e.Peer = {.ID = "aa00000000000001", .Name = "office"};
    e.Peer.Password = std::move(saved);
    return e;
}

// An entry without an ID or a name: there is no key to store a password under until a connection
// proves the ID.
node::ListEntry byNumber() {
    node::ListEntry e;
    e.Peer.Number = 987654321;
    return e;
}

// An answer the user confirmed; the last field sets it apart from the default, cancelled one.
app::PasswordAnswer ok(std::string pw, bool remember) {
    return {std::move(pw), remember, true};
}

// Each row is one whole attempt. Take the wrong saved password: the dial with "old" is refused,
// the prompt shows "old", the ticked "new" goes into the book, and the second dial finds it there,
// giving storedAtDial {"-", "new"}. By number the same tick leaves {"-", "-"}, and "p" appears
// only after success.
TEST_F(ConnectTest, PasswordsTriedShownAndStored) {
    const std::string kConn = "c0ffee0000000001";
    struct Case {
        const char* name;
        node::ListEntry entry;
        std::vector<std::string> results;
        std::vector<app::PasswordAnswer> answers;
        // Expected.
        std::vector<std::string> tried, shown, storedAtDial;
        // Empty after a success without a tick: the connection makes a record, but the password
        // that worked is not put in it.
        std::string storedAfter;  // under the ID stored to ("-": no record)
        bool connected = true;
    };
    const Case cases[] = {
        {"no password wanted", known(""), {""}, {}, {""}, {}, {"-"}, ""},
        {"saved password accepted", known("s1"), {""}, {}, {"s1"}, {}, {"-"}, ""},
        {"wrong saved password, new one ticked: stored before it is tried",
         known("old"),
         {"bad-password", ""},
         {ok("new", true)},
         {"old", "new"},
         {"old"},
         {"-", "new"},
         "new"},
        {"unticked: never stored",
         known(""),
         {"need-password", ""},
         {ok("p", false)},
         {"", "p"},
         {""},
         {"-", "-"},
         ""},
        {"refusals keep prompting with the password last tried",
         known(""),
         {"need-password", "bad-password", "bad-password", ""},
         {ok("a", false), ok("b", false), ok("c", false)},
         {"", "a", "b", "c"},
         {"", "a", "b"},
         {"-", "-", "-", "-"},
         ""},
        {"a ticked password the host refuses stays until the next prompt",
         known(""),
         {"need-password", "bad-password", ""},
         {ok("wrong", true), ok("right", false)},
         {"", "wrong", "right"},
         {"", "wrong"},
         {"-", "wrong", "wrong"},
         "wrong"},
        {"by number, ticked: stored after success under the proved ID",
         byNumber(),
         {"need-password", ""},
         {ok("p", true)},
         {"", "p"},
         {""},
         {"-", "-"},
         "p"},
        {"by number, unticked: never stored",
         byNumber(),
         {"need-password", ""},
         {ok("p", false)},
         {"", "p"},
         {""},
         {"-", "-"},
         ""},
        {"cancelled prompt",
         known("old"),
         {"need-password"},
         {{}},
         {"old"},
         {"old"},
         {"-"},
         "-",
         false},
        {"ticked, then the host goes: only the password is written",
         known(""),
         {"need-password", "peer-silent"},
         {ok("kept", true)},
         {"", "kept"},
         {""},
         {"-", "kept"},
         "kept",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new book for each row, or a record from an earlier one would show up in storedAtDial.
        auto book = std::make_shared<node::Book>("");
        Script s;
        s.results = c.results;
        s.answers = c.answers;
        // The connection has to prove the entry's own ID here, since the record is looked up under
        // that ID below.
        if (!c.entry.Peer.ID.empty()) s.connID = c.entry.Peer.ID;
        auto conn = run(s, c.entry, book);
        EXPECT_EQ(conn != nullptr, c.connected);
        EXPECT_EQ(s.tried, c.tried);
        EXPECT_EQ(s.shown, c.shown);
        EXPECT_EQ(s.storedAtDial, c.storedAtDial);
        const std::string id = c.entry.Peer.ID.empty() ? kConn : c.entry.Peer.ID;
        const auto p = book->Get(id);
        EXPECT_EQ(p ? p->Password : "-", c.storedAfter);
        // Titles use the entry's name, or its number in groups of three when it has none:
        // 987654321 becomes 987 654 321.
        for (const auto& t : s.titles)
            EXPECT_EQ(t, c.entry.Peer.ID.empty() ? "Zelmoran — 987 654 321" : "Zelmoran — office");
        if (c.connected) {
            // Recorded under the ID the connection proved, with its name.
            const auto rec = book->Get(id);
            ASSERT_TRUE(rec.has_value());
            // Name and number come from the connection, not from the entry, whose name is "office"
            // or empty.
            EXPECT_EQ(rec->Name, "office-pc");
            EXPECT_EQ(rec->Number, 123456789);
            EXPECT_TRUE(s.dialogs.empty());
        }
        if (conn) conn->Close();
    }
}

// A cancelled prompt gives a status line and no dialog, as the user already knows. Other failures
// give both, with the same reason: "peer-offline" is worded in the current language, while
// "x-unknown" falls back to the error's text even in English.
TEST_F(ConnectTest, HowAnAttemptEndsIsReported) {
    struct Case {
        const char* lang;
        std::vector<std::string> results;
        std::vector<app::PasswordAnswer> answers;
        std::string status, dialog;
    };
    const Case cases[] = {
        {"en", {"need-password"}, {{}}, "Connection canceled", ""},
        {"ru", {"need-password"}, {{}}, "Подключение отменено", ""},
        {"en",
         {"peer-offline"},
         {},
         "Could not connect: The computer is not connected",
         "Could not connect | The computer is not connected"},
        {"ru",
         {"peer-offline"},
         {},
         "Не удалось подключиться: Компьютер не на связи",
         "Не удалось подключиться | Компьютер не на связи"},
        // A failure without a code shows the error's own text.
        {"en", {"x-unknown"}, {}, "Could not connect: отказ", "Could not connect | отказ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.results.back());
        // Must come before run, because the status and dialog texts are made during the attempt.
        lang::Set(c.lang);
        auto book = std::make_shared<node::Book>("");
        Script s;
        s.results = c.results;
        s.answers = c.answers;
        EXPECT_EQ(run(s, known(""), book), nullptr);
        // Comparing the whole list also proves that the end was reported exactly once.
        EXPECT_EQ(s.status, std::vector<std::string>{c.status});
        EXPECT_EQ(s.dialogs, c.dialog.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.dialog});
        // Nothing of a failed attempt reaches the book.
        EXPECT_TRUE(book->AllForTests().empty());
    }
}

// Both connections are made with the same Host, so only connAddr differs: with an address the
// callback gets the proved ID and that address, with an empty one it is not called. The ID is the
// connection's c0ffee0000000001, not the entry's aa00000000000001.
TEST_F(ConnectTest, TheHostsCardIsLearnedOnlyWhenItWasReachedDirectly) {
    for (const std::string addr : {"10.0.0.5", ""}) {
        SCOPED_TRACE(addr);
        auto book = std::make_shared<node::Book>("");
        Script s;
        s.results = {""};
        s.connAddr = addr;
        auto c = run(s, known(""), book);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(s.macs, addr.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{"c0ffee0000000001 10.0.0.5"});
        c->Close();
    }
}

// Compared through the language table, so the warning can be reworded without touching this test.
TEST_F(ConnectTest, ServerWarningOnlyWithoutAPassword) {
    EXPECT_EQ(app::serverWarning(true), "");
    EXPECT_EQ(app::serverWarning(false), lang::T("main.warn.nopassword"));
}

}  // namespace
