/*
 * Exercises the process-wide language registry: texts are registered by code, one language is
 * current, and lookups go through it. Nothing here takes a registration back, so the registry
 * carries over from test to test in one process. That is why the first test has to meet it empty,
 * while the later ones that need texts call registerBoth and then Set for themselves. Tests whose
 * result depends on the system language hold a LocaleEnv, which clears the locale variables and
 * puts them back when the test ends.
 */
#include "lang/lang.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <optional>
#include <string>
#include <thread>

namespace {

// The locale variables, set for one test and restored afterwards.
class LocaleEnv {
  public:
    // The order is part of the contract: saved_ and the value rows in SystemFromEnvironment are
    // matched to these names by index.
    static constexpr std::array<const char*, 4> kNames = {"LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                          "LANG"};
    // Each value is copied into a string before its variable is unset, because the pointer from
    // getenv need not survive a change to the environment.
    LocaleEnv() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (const char* v = ::getenv(kNames[i])) saved_[i] = v;
            ::unsetenv(kNames[i]);
        }
    }
    // Tells absent from empty: a variable that was set to "" is set to "" again, and one that did
    // not exist is removed.
    ~LocaleEnv() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i]) {
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }
    // Only LANG set: the system language for the choice rule.
    void System(const char* lang) {
        // The other three names outrank LANG, so one left set would decide the language in its
        // place. Clearing LANG too makes a null argument mean no system language.
        for (const char* n : kNames)
            ::unsetenv(n);
        if (lang) ::setenv("LANG", lang, 1);
    }

  private:
    // An entry without a value records that the variable was not set at construction.
    std::array<std::optional<std::string>, 4> saved_;
};

// The static table lives until the process ends, so the reference given to Register stays valid
// for later tests. "only.en" has no Russian counterpart, and "empty" is a key that exists with no
// text; the lookup test needs both.
const lang::Table& english() {
    static const lang::Table t = {{"remote.mon.n", "Display %d"},
                                  {"settings.lang.system", "Same as the system"},
                                  {"only.en", "English only"},
                                  {"empty", ""}};
    return t;
}

const lang::Table& russian() {
    static const lang::Table t = {{"remote.mon.n", "Монитор %d"},
                                  {"settings.lang.system", "Как в системе"},
                                  {"empty", "не пусто"}};
    return t;
}

// May be called again in the same process: a repeated code replaces its entry, so the menu still
// has three rows, and the title "English" comes back after a test has changed it.
void registerBoth() {
    lang::Register("en", "English", english());
    lang::Register("ru", "Русский", russian());
}

// Runs first, in a process of its own under ctest: nothing registered yet.
TEST(Lang, BeforeAnyRegistrationKeysComeBack) {
    EXPECT_EQ(lang::Current(), "en");
    // With no table to search, the key itself is the answer.
    EXPECT_EQ(lang::T("remote.mon.n"), "remote.mon.n");
    LocaleEnv env;
    env.System("ru_RU.UTF-8");
    // The system row exists even with nothing registered. Its label is still a bare key, and the
    // brackets are empty although LANG asks for Russian, as no registered language can supply a
    // title.
    ASSERT_EQ(lang::Choices().size(), 1u);
    EXPECT_EQ(lang::Choices()[0], (lang::Choice{"", "settings.lang.system ()"}));

    // Registering English makes its texts current without any Set.
    lang::Register("en", "English", english());
    EXPECT_EQ(lang::Current(), "en");
    EXPECT_EQ(lang::T("remote.mon.n"), "Display %d");
}

// The wanted code wins if it has a table, then the system language if that has one, then English.
// For "fr" with LANG ru_RU.UTF-8 there is no French table, so the result is "ru"; with de_DE.UTF-8
// neither has a table and the result is "en".
TEST(Lang, ChoiceRule) {
    registerBoth();
    LocaleEnv env;
    struct Case {
        const char* wanted;
        const char* system;  // LANG, or null for none
        const char* current;
    } cases[] = {
        {"ru", "en_US.UTF-8", "ru"}, {"ru", nullptr, "ru"},
        {"fr", "ru_RU.UTF-8", "ru"}, {"fr", "de_DE.UTF-8", "en"},
        {"", "ru_RU.UTF-8", "ru"},   {"", "en_GB", "en"},
        {"", "de_DE", "en"},         {"", nullptr, "en"},
        {"en", "ru_RU", "en"},       {"", "C", "en"},
        {"", "POSIX", "en"},         {"", "C.UTF-8", "en"},
    };
    for (const Case& c : cases) {
        // A null LANG is printed as "(none)", since a null pointer cannot be appended to a string.
        SCOPED_TRACE(std::string(c.wanted) + " / " + (c.system ? c.system : "(none)"));
        // The environment is prepared before Set, so the choice is made with this row's system
        // language and not the previous one's.
        env.System(c.system);
        lang::Set(c.wanted);
        EXPECT_EQ(lang::Current(), c.current);
    }
}

TEST(Lang, LookupOrderAndFormatting) {
    registerBoth();
    lang::Set("ru");
    EXPECT_EQ(lang::T("remote.mon.n"), "Монитор %d");
    EXPECT_EQ(lang::T("remote.mon.n", 2), "Монитор 2");
    EXPECT_EQ(lang::T("only.en"), "English only");  // missing in Russian
    EXPECT_EQ(lang::T("nowhere.at.all"), "nowhere.at.all");
    EXPECT_EQ(lang::Phrase("en", "empty"), "");  // presence counts, not content
    EXPECT_EQ(lang::Phrase("de", "empty"), "");  // no German table: English
    EXPECT_EQ(lang::Phrase("ru", "empty"), "не пусто");

    lang::Set("en");
    EXPECT_EQ(lang::T("remote.mon.n"), "Display %d");  // no arguments: unformatted
    EXPECT_EQ(lang::T("remote.mon.n", 2), "Display 2");
}

TEST(Lang, MenuFollowsRegistrationAndSystem) {
    registerBoth();
    LocaleEnv env;
    env.System("de_DE.UTF-8");
    lang::Set("en");
    // The brackets name the language the system choice would give. German has no table, so that is
    // English here.
    std::vector<lang::Choice> want = {
        {"", "Same as the system (English)"}, {"en", "English"}, {"ru", "Русский"}};
    EXPECT_EQ(lang::Choices(), want);

    env.System("ru_RU.UTF-8");
    lang::Set("ru");
    // The label is in the current language and the bracketed title comes from the language's own
    // registration.
    EXPECT_EQ(lang::Choices()[0].Title, "Как в системе (Русский)");

    struct IndexCase {
        const char* code;
        // Row 0 is the system choice and also the answer for a code without a row, such as "de".
        int index;
    } indices[] = {{"ru", 2}, {"en", 1}, {"", 0}, {"de", 0}};
    for (const IndexCase& c : indices)
        EXPECT_EQ(lang::Index(c.code), c.index) << c.code;
    struct ByIndexCase {
        int index;
        // Indexes outside the menu, here 3 and -1, give the empty code, the same as the system
        // row.
        const char* code;
    } codes[] = {{0, ""}, {1, "en"}, {2, "ru"}, {3, ""}, {-1, ""}};
    for (const ByIndexCase& c : codes)
        EXPECT_EQ(lang::ByIndexForTests(c.index), c.code) << c.index;

    // Registering again keeps the place and takes the newer title.
    lang::Register("en", "English (UK)", english());
    want = {{"", "Как в системе (Русский)"}, {"en", "English (UK)"}, {"ru", "Русский"}};
    EXPECT_EQ(lang::Choices(), want);
}

// Surrounding white space goes first, the no-break space included; the rest is cut at the first
// "-", "_", "." or "@" and lower-cased, beyond ASCII too. So " PT_br\t" becomes "PT_br", then
// "PT", then "pt".
TEST(Lang, Normalize) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"en-US", "en"},
        {"ru_RU.UTF-8", "ru"},
        {"zh-Hans-CN", "zh"},
        {"sr@latin", "sr"},
        {" PT_br\t", "pt"},
        {".UTF-8", ""},
        {"", ""},
        {" \u00a0 ", ""},
        {"EN_us", "en"},
        {"de.utf8@euro", "de"},
        {"ÄB", "äb"},
        {"РУ", "ру"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lang::Normalize(c.in), c.out) << '"' << c.in << '"';
}

// The first non-empty variable in kNames order decides. LANGUAGE may be a colon list, whose first
// non-empty item counts: ":pl:ru" gives "pl". A deciding "C" means no language and does not pass
// the question on, so LC_ALL=C beats LANG=ru_RU and gives "".
TEST(Lang, SystemFromEnvironment) {
    LocaleEnv env;
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* want;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, "ru_RU.UTF-8", "ru"},
        {nullptr, nullptr, "de_DE.UTF-8", "ru_RU.UTF-8", "de"},
        {nullptr, "fr_FR", "de_DE.UTF-8", "ru_RU.UTF-8", "fr"},
        {"uk:ru", "fr_FR", "de_DE", "ru_RU", "uk"},
        {":pl:ru", nullptr, nullptr, "ru_RU", "pl"},
        {"", "", "", "en_GB.UTF-8", "en"},  // empty values are skipped
        {nullptr, "C", nullptr, "ru_RU", ""},
        {nullptr, nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, nullptr, "C.UTF-8", ""},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (std::size_t i = 0; i < LocaleEnv::kNames.size(); ++i) {
            // All four variables are written for each row, or values of the row before would leak
            // in. Null unsets the variable, while "" sets it to empty.
            if (values[i]) {
                ::setenv(LocaleEnv::kNames[i], values[i], 1);
            } else {
                ::unsetenv(LocaleEnv::kNames[i]);
            }
        }
        EXPECT_EQ(lang::System(), c.want)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

// A switch from another thread changes whole lookups, never part of one.
TEST(Lang, SwitchingWhileLooking) {
    registerBoth();
    std::thread flip([] {
        for (int i = 0; i < 2000; ++i)
            lang::Set(i % 2 ? "ru" : "en");
    });
    // Counted by the looking thread alone, so it needs no lock.
    int mixed = 0;
    for (int i = 0; i < 2000; ++i) {
        // One result is kept and compared twice. Calling T again for the second comparison could
        // straddle a switch and count a mismatch that no single lookup produced.
        const std::string t = lang::T("remote.mon.n", 7);
        if (t != "Display 7" && t != "Монитор 7") ++mixed;
        // Switching changes labels, not rows, so the size stays at the system row plus two
        // languages.
        if (lang::Choices().size() != 3u) ++mixed;
    }
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the process.
    flip.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
