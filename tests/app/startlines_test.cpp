/*
 * Checks the three lines that describe a host at start and the facts they are made from. One test
 * feeds hand-made HostFacts to HostStartLines; the other builds a HostEnv in a temporary home and
 * reads CurrentHostFacts before and after settings are saved, which together follow the path from
 * settings to text.
 */
#include <gtest/gtest.h>

#include "app/init.h"
#include "app/startlines.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "support/tempdir.h"

namespace {

bool anyHas(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(HostStartLines, IdentityPasswordAndRelay) {
    // The warning may stand in any line, so anyHas looks through them all. With a broken password
    // none is expected: PasswordSet is still true in that row.
    const std::string warning = "кто достанет до TCP-портов 8889–8890";
    struct Case {
        const char* name;
        app::HostFacts facts;
        bool warns;
        std::string password;  // text of the password line
        std::string relay;     // text of the relay line
    } cases[] = {
        {"nothing set",
         {"0123456789abcdef", false, false, ""},
         true,
         "пароль не задан",
         "посредник не задан"},
        {"relay without a password",
         {"0123456789abcdef", false, false, "relay.example:8890"},
         true,
         "Задайте пароль: zelmoran -setpass",
         "посредник relay.example:8890 — не подключаемся, пока не задан пароль"},
        {"password and relay",
         {"0123456789abcdef", true, false, "relay.example:8890"},
         false,
         "пароль задан",
         "посредник relay.example:8890 — подключаемся"},
        {"broken password",
         {"0123456789abcdef", true, true, ""},
         false,
         "не читается",
         "посредник не задан"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = app::HostStartLines(c.facts);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Хост: ID компьютера 0123456789abcdef");
        // Only a part of the line is matched, so the rest may be reworded, but the order identity,
        // password, relay is fixed.
        EXPECT_NE(lines[1].find(c.password), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find(c.relay), std::string::npos) << lines[2];
        EXPECT_EQ(anyHas(lines, warning), c.warns);
    }
}

TEST(HostStartLines, FactsComeFromTheSettingsAndTheIdentity) {
    testing_support::TempHome home;
    node::HostEnv env;
    app::initState(env);
    ASSERT_TRUE(env.EnsureIdentity());

    app::HostFacts f = app::CurrentHostFacts(env);
    EXPECT_EQ(f.DeviceID, env.HostIdentity()->ID);
    EXPECT_EQ(f.DeviceID.size(), 16u);
    EXPECT_FALSE(f.PasswordSet);

    // Get gives a value to edit and Save stores it. f is a snapshot, so the facts are read again
    // afterwards.
    node::Settings s = env.SharedSettings.Get();
    s.Relay = "relay.example";
    node::SetPassword(s, "correct horse battery staple");
    ASSERT_TRUE(env.SharedSettings.Save(s));
    f = app::CurrentHostFacts(env);
    EXPECT_TRUE(f.PasswordSet);
    EXPECT_FALSE(f.PasswordBroken);
    EXPECT_EQ(f.Relay, "relay.example");
}

}  // namespace
