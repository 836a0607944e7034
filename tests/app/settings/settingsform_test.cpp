// The settings form on a real settings file in a temporary HOME: what the
// window is handed, what Save stores or refuses, the language switch, start
// at login with a real unit file and a recording runner, and the permission
// rows.
#include "app/settings/settingsform.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/text/uilang.h"
#include "base/text.h"
#include "desk/launchagent.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "support/tempdir.h"
#include "support/usermanager.h"

namespace {

using namespace std::chrono_literals;

// One uiSettingsPerm call kept by value. The recorder fills it by position, so the field order has
// to match the order of that call's arguments.
struct PermCall {
    int index, state;
    std::string text, button;
};

// Records every call of the core, as the window would receive them.
class Recorder final : public app::NativeSettings {
  public:
    // Each override appends under mu and then wakes waitFor, since the core may report from a
    // task's thread while the test is waiting or reading.
    void uiSettingsRun(app::uiSettingsArgs a) override {
        std::lock_guard lock(mu);
        runs.push_back(std::move(a));
        cv.notify_all();
    }
    void uiSettingsPerm(int index, int state, std::string text, std::string button) override {
        std::lock_guard lock(mu);
        perms.push_back({index, state, std::move(text), std::move(button)});
        cv.notify_all();
    }
    // The summary closes a refresh: a test that has seen it may read the rows of that refresh
    // without waiting for each of them.
    void uiSettingsPermSummary(std::string text) override {
        std::lock_guard lock(mu);
        summaries.push_back(std::move(text));
        cv.notify_all();
    }
    void uiSettingsAutostart(bool on, std::string note) override {
        std::lock_guard lock(mu);
        autostarts.push_back({on, std::move(note)});
        cv.notify_all();
    }
    // Waits (at most a generous while) until pred holds under the lock.
    template <typename P>
    bool waitFor(P pred) {
        // The wait gives up mu while asleep and holds it whenever pred runs, so pred may read the
        // vectors but must not lock mu itself. False means that pred still failed after 30 s.
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, pred);
    }

    // Guards the four vectors below. The tests read runs directly after the call that fills it,
    // because that call reports before it returns; for permissions, summaries and autostart they
    // go through waitFor first.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<app::uiSettingsArgs> runs;
    std::vector<PermCall> perms;
    std::vector<std::string> summaries;
    std::vector<std::pair<bool, std::string>> autostarts;
};

// Samples for the row and summary tests. Their titles are Russian while those tests expect English
// words, so a title that leaked into a result would show.
const desk::Permission kScreen{"screen", "Запись экрана", ""};
const desk::Permission kInput{"input", "Универсальный доступ", ""};
const desk::Permission kNetwork{"network", "Локальная сеть", ""};

// Gives each test its own temporary home, settings, recorder and hooks. The form itself is built
// only when first asked for, so a test can replace hooks before that.
class Form : public ::testing::Test {
  protected:
    // The languages are registered before one is chosen, and the settings path is asked for only
    // here, when the home member has already been constructed.
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
        env.Shared()->UseSettings(desk::SettingsPath());
        deps.Env = &env;
        // A fixed host name makes the name rule testable on any machine: a typed "  box-7 " counts
        // as this host and is stored as an empty name.
        deps.HostName = [] { return std::string("Box-7"); };
        // The real switch, not a stub: it works on the shared settings and the process-wide
        // language, which is why the tests can check both afterwards.
        deps.SetLang = [this](const lang::Lang& code) { return app::setLang(*env.Shared(), code); };
        deps.Retitle = [this] { ++retitles; };
        // May be called from a task of the form while a test replaces the list, so the returned
        // copy is made before the lock is released.
        deps.Missing = [this] {
            std::lock_guard lock(missingMu);
            return missing;
        };
        deps.AgentInstalled = [] { return false; };
    }
    // The current language is shared by the whole process and some tests leave it Russian; without
    // this, later tests that compare English texts could fail.
    void TearDown() override { lang::Set("en"); }

    // Builds the form from deps as they stand at the first call. To try other hooks later, reset
    // form_, change deps and call this again.
    app::SettingsForm& form() {
        if (!form_) form_.emplace(deps, rec);
        return *form_;
    }
    // Returns 1 when the values were stored and 0 when they were refused. The buffer starts as an
    // empty string, so why comes out empty if nothing is written to it.
    int save(const std::string& name, const std::string& pass, const std::string& relay,
             std::string* why = nullptr) {
        char buf[1024] = {'\0'};
        const int r = form().goSettingsSave(name, pass, relay, buf, sizeof buf);
        if (why) *why = buf;
        return r;
    }

    // Members are destroyed in reverse order, so the order here matters: form_ is last and goes
    // first, joining its tasks while the recorder, the mutex, the hooks and the home they use
    // still exist.
    testing_support::TempHome home;
    node::HostEnv env;
    app::SettingsDeps deps;
    Recorder rec;
    // Has no lock: the tests read it right after goSettingsLang, so Retitle has to run within that
    // call and on its thread.
    int retitles = 0;
    std::mutex missingMu;
    std::vector<desk::Permission> missing;
    std::optional<app::SettingsForm> form_;
};

TEST(SettingsRefusal, CutsWholeCharactersAndEndsInNul) {
    std::string cyr;
    // One round adds 13 bytes, six letters of two and a blank, so the text ends at 385 rounds,
    // 5005 bytes, well past the largest buffer used here.
    while (cyr.size() < 5000)
        cyr += "Пароль ";  // two-byte letters and one-byte blanks
    // size is the whole buffer with its closing NUL, so the text itself gets at most size - 1
    // bytes: a size of 4 leaves three, and "abcdef" becomes "abc".
    struct Case {
        std::string text;
        int size;
        std::string want;
    };
    const Case cases[] = {
        {"short", 1024, "short"},
        {"abcdef", 4, "abc"},
        {"ж", 2, ""},     // one byte of room: the letter does not fit whole
        {"aж", 3, "a"},   // two bytes of room, the letter needs them both after "a"
        {"aж", 4, "aж"},  // exactly fits
        {"€x", 3, ""},    // a three-byte character never split
        {cyr, 1024, std::string(base::CutUTF8(cyr, 1023))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20) + " size " + std::to_string(c.size));
        // Filled with 'X' so that the string read back ends at the NUL writeRefusal wrote and not
        // at a zero that was there before.
        std::vector<char> buf(static_cast<std::size_t>(c.size), 'X');
        app::writeRefusal(c.text, buf.data(), c.size);
        const std::string got(buf.data());
        EXPECT_EQ(got, c.want);
        EXPECT_LE(got.size(), static_cast<std::size_t>(c.size - 1));
    }
    // The long Cyrillic text: a prefix of at most 1023 bytes that ends where
    // a character ends (the next byte of the text starts a character).
    char big[1024];
    app::writeRefusal(cyr, big, sizeof big);
    const std::string got(big);
    // The exact cut is 1022 bytes: 78 rounds make 1014, four more letters make 1022, and the next
    // letter would need byte 1024, which belongs to the NUL. The range also admits other cuts of
    // nearly full length.
    EXPECT_GE(got.size(), 1021u);
    EXPECT_LE(got.size(), 1023u);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(cyr.rfind(got, 0), 0u);
    // In UTF-8 the bytes inside a character have the form 10xxxxxx, which the mask turns into
    // 0x80. The index is in range, as got is far shorter than cyr.
    EXPECT_NE(static_cast<unsigned char>(cyr[got.size()]) & 0xC0, 0x80);

    // Nothing is written without room for a character.
    char one[1] = {'X'};
    // Not even the NUL is written at size 1, so a caller that reads such a buffer has to end it
    // beforehand.
    app::writeRefusal("abc", one, 1);
    EXPECT_EQ(one[0], 'X');
    app::writeRefusal("abc", nullptr, 10);  // no buffer: no crash
}

TEST(SettingsApply, TrimsFollowsHostNameAndKeepsThePlaceholder) {
    node::Settings stored;
    // Every field set here differs from an empty one, so the checks below can tell a value carried
    // over from one that was reset.
    stored.Name = "old";
    node::SetPassword(stored, "correct horse battery");
    stored.PrivateKey = "key";
    stored.Lang = "ru";
    stored.ClipImageMaxMB = 7;
    const std::string bullets(app::kPasswordPlaceholder);
    struct Case {
        app::settingsForm form;
        std::string name, relay;
        enum { Kept, Cleared, New } pass;
    };
    // The first row traced: the name trims to "box-7", equals "Box-7" apart from case and is
    // stored empty; the bullets are untouched, so the password is kept; the relay only loses its
    // blanks. In the last row the name is in Cyrillic letters, so it does not match the host and
    // stays.
    const Case cases[] = {
        {{"  box-7 \t", bullets, " relay.example:8890 "}, "", "relay.example:8890", Case::Kept},
        {{"BOX-7", bullets, "   "}, "", "", Case::Kept},
        {{"  Office PC ", "", ""}, "Office PC", "", Case::Cleared},
        {{"Box", bullets + "x", ""}, "Box", "", Case::New},
        {{"Бокс-7", "another long secret", ""}, "Бокс-7", "", Case::New},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.Name + "|" + c.form.Pass);
        const node::Settings s = c.form.apply(stored, "Box-7");
        EXPECT_EQ(s.Name, c.name);
        EXPECT_EQ(s.Relay, c.relay);
        EXPECT_EQ(s.PrivateKey, "key");
        EXPECT_EQ(s.Lang, "ru");
        EXPECT_EQ(s.ClipImageMaxMB, 7);
        // Salt and hash are checked as a pair, because a hash can be verified only with the salt
        // it was made from: both stay, both go or both change.
        switch (c.pass) {
            case Case::Kept:
                EXPECT_EQ(s.PasswordSalt, stored.PasswordSalt);
                EXPECT_EQ(s.PasswordHash, stored.PasswordHash);
                break;
            case Case::Cleared:
                EXPECT_TRUE(s.PasswordSalt.empty());
                EXPECT_TRUE(s.PasswordHash.empty());
                break;
            case Case::New:
                EXPECT_FALSE(s.PasswordHash.empty());
                EXPECT_NE(s.PasswordHash, stored.PasswordHash);
                EXPECT_NE(s.PasswordSalt, stored.PasswordSalt);
                break;
        }
    }
}

TEST(SettingsPerms, RowsAndSummary) {
    app::registerLangs();
    lang::Set("en");
    struct Case {
        desk::Permission row;
        std::vector<desk::Permission> missing;
        app::permLine want;
    };
    // A row is missing when its kind is in the list and granted otherwise. The network row is the
    // exception: it stays unknown even when the list names it, as the second case shows.
    const Case cases[] = {
        {kNetwork, {}, {app::permUnknown, "the firewall decides", ""}},
        {kNetwork, {kScreen, kInput, kNetwork}, {app::permUnknown, "the firewall decides", ""}},
        {kScreen, {kScreen}, {app::permMissing, "not granted", ""}},
        {kInput, {kScreen}, {app::permGranted, "granted", ""}},
        {kInput, {kScreen, kInput}, {app::permMissing, "not granted", ""}},
        {kScreen, {}, {app::permGranted, "granted", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.Kind + " of " + std::to_string(c.missing.size()));
        EXPECT_EQ(app::permRow(c.row, c.missing), c.want);
    }

    // The network permission takes no part in the summary, so a list with nothing else in it reads
    // as all well.
    EXPECT_EQ(app::permSummary({}), lang::T("settings.perms.ok"));
    EXPECT_EQ(app::permSummary({kNetwork}), lang::T("settings.perms.ok"));
    EXPECT_EQ(app::permSummary({kScreen, kInput}), lang::T("settings.perms.screen") + " " +
                                                       lang::T("settings.perms.input") + " " +
                                                       lang::T("settings.perms.restart"));
    // The sentences follow the order of the list, and the advice to restart comes once, at the
    // end.
    EXPECT_EQ(app::permSummary({kInput, kScreen}), lang::T("settings.perms.input") + " " +
                                                       lang::T("settings.perms.screen") + " " +
                                                       lang::T("settings.perms.restart"));
}

TEST_F(Form, OpeningHandsOverTheStoredValues) {
    ASSERT_TRUE(env.Shared()->Settings.ChangePassword("a long enough secret"));
    // Read after ChangePassword, so the copy already holds the new salt and hash. Saving a copy
    // taken earlier would put the old ones back.
    node::Settings s = env.Shared()->Settings.Get();
    s.Relay = "relay.example:8890";
    s.Name = "Workshop";
    s.Lang = "ru";
    ASSERT_TRUE(env.Shared()->Settings.Save(s));
    // Chosen before the window opens, since its words and the lang::T texts expected below are
    // both taken in the language current at that time.
    lang::Set("ru");

    ASSERT_TRUE(form().showSettings());
    ASSERT_EQ(rec.runs.size(), 1u);
    const app::uiSettingsArgs& a = rec.runs[0];
    EXPECT_EQ(a.name, "Workshop");
    // The placeholder tells that a password is stored without handing it over; the settings hold
    // only its salt and hash.
    EXPECT_EQ(a.pass, std::string(app::kPasswordPlaceholder));
    EXPECT_EQ(a.pass.size(), 24u);
    EXPECT_EQ(a.relay, "relay.example:8890");
    EXPECT_EQ(a.langIndex, lang::Index("ru"));
    EXPECT_EQ(a.langTitles.size(), lang::Choices().size());
    EXPECT_FALSE(a.replace);
    EXPECT_TRUE(a.status.empty());
    EXPECT_EQ(a.permTitles,
              (std::vector<std::string>{lang::T("perm.screen.title"), lang::T("perm.input.title"),
                                        lang::T("perm.network.title")}));
    EXPECT_EQ(a.permFixes[1], lang::T("perm.input.fix"));
    EXPECT_EQ(a.words.at("settings.title"), lang::T("settings.title"));
    // A literal on purpose of proof: comparing with lang::T alone would also pass if both sides
    // were in the wrong language.
    EXPECT_EQ(a.words.at("app.save"), "Сохранить");
    EXPECT_EQ(a.passWarn, lang::T("settings.pass.warn"));
    EXPECT_EQ(a.passOk, lang::T("settings.pass.ok"));
    // Start at login follows the window once it is known.
    EXPECT_EQ(a.autostartOn, std::nullopt);
    EXPECT_EQ(a.autoNote, "");
    // The state arrives in a call of its own after the window has opened, hence the wait. It is
    // off because the fixture's AgentInstalled answers false.
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 1; }));
    EXPECT_FALSE(rec.autostarts[0].first);
    EXPECT_EQ(rec.autostarts[0].second, lang::T("settings.autostart.off"));
}

TEST_F(Form, OpeningWithoutAPasswordShowsAnEmptyFieldAndTheHostName) {
    ASSERT_TRUE(form().showSettings());
    ASSERT_EQ(rec.runs.size(), 1u);
    EXPECT_EQ(rec.runs[0].pass, "");
    EXPECT_EQ(rec.runs[0].name, env.DisplayName());
    EXPECT_EQ(rec.runs[0].langIndex, 0);  // no stored language: the system entry
}

TEST_F(Form, SaveChecksTheNewPasswordOnly) {
    ASSERT_TRUE(env.Shared()->Settings.ChangePassword("first secret phrase"));
    const node::Settings before = env.Shared()->Settings.Get();
    // The bytes on disk are kept as well as the values, so a refused save can be shown not to have
    // touched the file.
    const std::string file = testing_support::ReadFile(desk::SettingsPath());
    const std::string bullets(app::kPasswordPlaceholder);

    // 11 code points (22 bytes) is refused with the check's own message;
    // nothing is written.
    std::string why;
    EXPECT_EQ(save("Box", "ПароПароПар", "", &why), 0);
    EXPECT_EQ(why, node::CheckNewPassword("ПароПароПар"));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(testing_support::ReadFile(desk::SettingsPath()), file);

    // The bullets and one more character are a new, too short, password.
    EXPECT_EQ(save("Box", bullets + "x", "", &why), 0);
    // The placeholder's 24 bytes are eight bullets of three bytes each; with the "x" that makes
    // nine characters, so the message must be the one for any nine-character password.
    EXPECT_EQ(why, node::CheckNewPassword("123456789"));

    // The untouched placeholder keeps salt and hash; no length check.
    EXPECT_EQ(save("  box-7 ", bullets, " ", &why), 1);
    node::Settings s = env.Shared()->Settings.Get();
    EXPECT_EQ(s.PasswordSalt, before.PasswordSalt);
    EXPECT_EQ(s.PasswordHash, before.PasswordHash);
    EXPECT_EQ(s.Name, "");  // the host name apart from case: follows it
    EXPECT_EQ(s.Relay, "");

    // 12 code points are enough, counted as characters, not bytes.
    EXPECT_EQ(save("Office", "ПароПароПаро", "relay.example:1", &why), 1);
    s = env.Shared()->Settings.Get();
    EXPECT_NE(s.PasswordHash, before.PasswordHash);
    // A changed hash alone would not show what was hashed; this proves that the typed text is now
    // the password.
    EXPECT_TRUE(env.Shared()->Settings.CheckPassword("ПароПароПаро"));
    EXPECT_EQ(s.Name, "Office");
    EXPECT_EQ(s.Relay, "relay.example:1");

    // An emptied field clears the password, without a length check.
    EXPECT_EQ(save("Office", "", "", &why), 1);
    s = env.Shared()->Settings.Get();
    EXPECT_TRUE(s.PasswordHash.empty());
    EXPECT_TRUE(s.PasswordSalt.empty());
}

TEST_F(Form, SaveIntoABrokenFileIsRefusedWithTheError) {
    testing_support::WriteFile(desk::SettingsPath(), "{ not json");
    // SetUp handed over the path before the file was spoilt, so it is handed over again for the
    // settings to meet the broken content.
    env.Shared()->UseSettings(desk::SettingsPath());
    std::string why;
    EXPECT_EQ(save("Office", "", "", &why), 0);
    EXPECT_EQ(why.rfind("Not saved: ", 0), 0u) << why;
    // Something must follow the prefix, so that the user is told the cause and not only that
    // saving failed.
    EXPECT_GT(why.size(), std::string("Not saved: ").size());
    // A file that could not be read is left byte for byte as it was, not replaced by fresh
    // settings.
    EXPECT_EQ(testing_support::ReadFile(desk::SettingsPath()), "{ not json");
}

TEST_F(Form, LanguageSwitchRebuildsAndRetitles) {
    ASSERT_TRUE(form().showSettings());
    const int ru = lang::Index("ru");
    // Index 0 is the system entry and is what is stored at this point, so ru has to be another
    // index for the switch below to be a change.
    ASSERT_GT(ru, 0);

    // The stored language again: nothing happens.
    form().goSettingsLang(0, "n", "p", "r");
    EXPECT_EQ(rec.runs.size(), 1u);
    EXPECT_EQ(retitles, 0);

    form().goSettingsLang(ru, "Typed name", "typed pass", "typed relay");
    ASSERT_EQ(rec.runs.size(), 2u);
    // Refers into rec.runs, which the next rebuild may reallocate; that is why the last switch is
    // checked through back() instead.
    const app::uiSettingsArgs& a = rec.runs[1];
    EXPECT_TRUE(a.replace);
    EXPECT_EQ(a.name, "Typed name");  // unsaved edits survive the rebuild
    EXPECT_EQ(a.pass, "typed pass");
    EXPECT_EQ(a.relay, "typed relay");
    EXPECT_EQ(a.langIndex, ru);
    EXPECT_EQ(a.words.at("app.save"), "Сохранить");
    EXPECT_EQ(env.Shared()->Settings.Get().Lang, "ru");
    EXPECT_EQ(retitles, 1);

    // The system entry stores an empty language; an index past the list
    // counts as the system entry too.
    form().goSettingsLang(99, "", "", "");
    EXPECT_EQ(env.Shared()->Settings.Get().Lang, "");
    EXPECT_EQ(rec.runs.back().langIndex, 0);
    // Going from the stored "ru" back to the system entry is a change as well, so it retitles
    // again.
    EXPECT_EQ(retitles, 2);
}

TEST_F(Form, LanguageThatCannotBeSavedStaysAndSaysSo) {
    // Opened while the settings are still good; only the switch itself then meets the broken file.
    ASSERT_TRUE(form().showSettings());
    testing_support::WriteFile(desk::SettingsPath(), "{ broken");
    env.Shared()->UseSettings(desk::SettingsPath());
    form().goSettingsLang(lang::Index("ru"), "n", "", "");
    // The window is rebuilt even though the switch failed, so that its list goes back to the
    // stored entry and its status line can show the error.
    ASSERT_EQ(rec.runs.size(), 2u);
    EXPECT_TRUE(rec.runs[1].replace);
    EXPECT_EQ(rec.runs[1].langIndex, 0);
    EXPECT_EQ(rec.runs[1].status.rfind("Not saved: ", 0), 0u) << rec.runs[1].status;
    EXPECT_EQ(lang::Current(), "en");
    EXPECT_EQ(retitles, 0);
}

// Start at login through the real facility: the unit file and the autostart
// entry under the temporary XDG_CONFIG_HOME, systemctl replaced by a
// recorder that answers is-enabled as systemd would.
TEST_F(Form, StartAtLoginWritesTheUnitAndReportsTheRealState) {
    // Stands in for the user's service manager, so that userManagerRuns answers true; it has to
    // live until the last call that touches the unit.
    const testing_support::FakeUserManager manager(home / "run");
    ASSERT_TRUE(desk::userManagerRuns());
    const std::string program = home / "prefix/bin/zelmoran";
    std::filesystem::create_directories(home / "prefix/bin");
    testing_support::WriteFile(program, "#!/bin/sh\n");
    // Guards ran, failRuns and enabled, which Run uses on the form's task while the test reads or
    // sets them.
    std::mutex runMu;
    std::vector<std::vector<std::string>> ran;
    bool failRuns = false, enabled = false;
    desk::launchAgent agent;
    agent.Program = [program]() -> base::Result<std::string> { return program; };
    agent.Run = [&](const std::vector<std::string>& argv,
                    std::chrono::milliseconds) -> base::Result<std::string> {
        std::lock_guard lock(runMu);
        ran.push_back(argv);
        // The calls have the form systemctl --user verb, so the verb is the third word; a shorter
        // call gets an empty one and counts as neither query nor change.
        const std::string verb = argv.size() >= 3 ? argv[2] : "";
        // Answered ahead of failRuns, so the state can still be asked for while the other commands
        // fail. For a disabled unit systemctl exits with a non-zero status, hence an error and not
        // a text.
        if (verb == "is-enabled") {
            if (enabled) return std::string("enabled\n");
            return base::Fail(base::Errorf("systemctl: exit status 1 (disabled)"));
        }
        // Comes before enabled is changed, so a failed enable leaves the unit disabled and the
        // state reported afterwards is off.
        if (failRuns) return base::Fail(base::Errorf("systemctl: exit status 1"));
        if (verb == "enable") enabled = true;
        if (verb == "disable") enabled = false;
        return std::string();
    };
    // Set before the first call of form() in this test, which is when the form is built with them.
    deps.AgentSet = [&agent](bool on) { return agent.Set(on); };
    deps.AgentInstalled = [&agent] { return agent.Installed(); };
    const std::string unit = desk::agentUnitPath(), entry = desk::autostartPath();
    // Both paths must lie under the temporary home before anything is switched; otherwise the test
    // would write to the real user's start-up files.
    ASSERT_EQ(unit.rfind(home.path(), 0), 0u) << unit;
    ASSERT_EQ(entry.rfind(home.path(), 0), 0u) << entry;

    form().goSettingsAutostart(true);
    // Each click yields one report, so the growing count tells which click a report belongs to.
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 1; }));
    EXPECT_TRUE(rec.autostarts[0].first);
    EXPECT_EQ(rec.autostarts[0].second, lang::T("settings.autostart.on"));
    EXPECT_TRUE(std::filesystem::exists(unit));
    EXPECT_NE(testing_support::ReadFile(unit).find(program), std::string::npos);
    EXPECT_NE(testing_support::ReadFile(entry).find(program), std::string::npos);
    {
        std::lock_guard lock(runMu);
        ASSERT_FALSE(ran.empty());
        // The enable call may stand anywhere among the others; only its presence is required,
        // while the first two words are checked on all of them.
        bool enable = false;
        for (const auto& argv : ran) {
            ASSERT_GE(argv.size(), 2u);
            EXPECT_EQ(argv[0], "systemctl");
            EXPECT_EQ(argv[1], "--user");
            if (argv.size() >= 3 && argv[2] == "enable") enable = true;
        }
        EXPECT_TRUE(enable);
    }

    form().goSettingsAutostart(false);
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 2; }));
    EXPECT_FALSE(rec.autostarts[1].first);
    EXPECT_EQ(rec.autostarts[1].second, lang::T("settings.autostart.off"));
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_FALSE(std::filesystem::exists(entry));

    // systemctl fails: what was written goes again, the real state is off,
    // and the note tells the failure instead of the state.
    {
        std::lock_guard lock(runMu);
        failRuns = true;
    }
    form().goSettingsAutostart(true);
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 3; }));
    EXPECT_FALSE(rec.autostarts[2].first);
    // Asks the agent itself, so that the off in the report is known to be its real state.
    EXPECT_FALSE(agent.Installed());
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(rec.autostarts[2].second.rfind("Could not turn it on: ", 0), 0u)
        << rec.autostarts[2].second;
    EXPECT_NE(rec.autostarts[2].second.find("exit status 1"), std::string::npos);

    // A program that cannot be registered: nothing is written, the box goes off.
    agent.Program = []() -> base::Result<std::string> {
        return base::Fail(base::Errorf("not installed"));
    };
    form().goSettingsAutostart(true);
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 4; }));
    EXPECT_FALSE(rec.autostarts[3].first);
    EXPECT_NE(rec.autostarts[3].second.find("not installed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(Form, RefreshPushesEveryRowThenTheSummary) {
    // Before the window was ever opened a refresh does nothing.
    form().refreshPerms();
    EXPECT_TRUE(rec.perms.empty());
    EXPECT_TRUE(rec.summaries.empty());

    ASSERT_TRUE(form().showSettings());
    {
        // Under the lock that the Missing hook takes, as the open form may ask for the list from
        // another thread.
        std::lock_guard lock(missingMu);
        missing = {kInput};
    }
    form().goSettingsRefresh();
    ASSERT_TRUE(rec.waitFor([&] { return rec.summaries.size() == 1; }));
    // Three rows in all: the refresh sent one for each permission, and opening the window added
    // none.
    ASSERT_EQ(rec.perms.size(), 3u);
    // Only input is on the missing list, so the screen row is granted, the input row missing and
    // the network row unknown as always.
    EXPECT_EQ(rec.perms[0].state, app::permGranted);
    EXPECT_EQ(rec.perms[1].state, app::permMissing);
    EXPECT_EQ(rec.perms[1].text, "not granted");
    EXPECT_EQ(rec.perms[2].state, app::permUnknown);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rec.perms[static_cast<std::size_t>(i)].index, i);
        EXPECT_EQ(rec.perms[static_cast<std::size_t>(i)].button, "");
    }
    EXPECT_EQ(rec.summaries[0],
              lang::T("settings.perms.input") + " " + lang::T("settings.perms.restart"));

    // A row's button re-checks; an index outside the rows does nothing.
    std::vector<std::string> asked;
    std::mutex askedMu;
    // The first form was built without a Request hook, so it is dropped here and form() builds
    // another with the hook below.
    form_.reset();
    deps.Request = [&](const desk::Permission& p) {
        std::lock_guard lock(askedMu);
        asked.push_back(p.Kind);
        return base::Status{};
    };
    rec.runs.clear();
    ASSERT_TRUE(form().showSettings());
    // 3 and -1 lie just outside the rows 0 to 2. They are sent before the valid request, so
    // anything they set off would show in asked or in the number of summaries.
    form().goSettingsPermRequest(3);
    form().goSettingsPermRequest(-1);
    form().goSettingsPermRequest(2);
    // The summary of the first refresh is still recorded, as only runs was cleared, so the
    // re-check brings the count to two.
    ASSERT_TRUE(rec.waitFor([&] { return rec.summaries.size() == 2; }));
    // After this no task can add anything, so asked may be read without its lock and the final
    // count is complete. It also ends the form before the locals its hook refers to.
    form_.reset();  // joins the tasks
    EXPECT_EQ(asked, (std::vector<std::string>{"network"}));
    EXPECT_EQ(rec.summaries.size(), 2u);
}

}  // namespace
