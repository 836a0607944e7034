/*
 * Checks the lines host mode prints at start in two halves: the wording, built from hand-filled
 * facts through a table of cases, and the facts themselves, gathered from a live environment. The
 * first half needs no settings file or identity, since HostStartLines gets all its input in one
 * HostFacts value. The second saves settings in a temporary home and gathers the facts again after
 * each save.
 */
#include <gtest/gtest.h>

#include "app/host/startlines.h"
#include "app/init.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "support/tempdir.h"

namespace {

// Matches a substring inside a single line, so text split over two lines is not found. An empty
// list gives false.
bool anyHas(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(HostStartLines, IdentityPasswordAndRelay) {
    const std::vector<std::string> warning = {
        "ВНИМАНИЕ: пароль на подключение НЕ ЗАДАН.",
        "  Подключиться и управлять этим компьютером сможет кто угодно в этой сети,",
        "  а через управление — набрать пароль на экране блокировки и войти.",
        "  Файлы тоже открыты настежь: любую папку прочитать, в любую записать.",
        "  Буфер обмена уезжает сам: скопированное здесь тут же у того, кто подключён.",
        "  Задать пароль: \"/opt/zm bin/zelmoran\" -setpass",
    };
    const std::string set = "Пароль задан: без него не подключиться";
    struct Case {
        const char* name;
        bool password, broken;
        std::string relay;
        std::vector<std::string> middle;  // the lines after the settings line, before the relay's
        std::string relayLine;
    } cases[] = {
        {"nothing set", false, false, "", warning, "посредник не задан"},
        {"relay without a password", false, false, "relay.example:8890", warning,
         "посредник relay.example:8890 — не подключаемся, пока не задан пароль"},
        {"password and relay",
         true,
         false,
         "relay.example:8890",
         {set},
         "посредник relay.example:8890 — подключаемся"},
        {"broken password",
         true,
         true,
         "",
         {set,
          "Хост: пароль в настройках не читается — не пускаем никого, пока его не зададут "
          "заново"},
         "посредник не задан"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::HostFacts f;
        f.Name = "Desk \"7\"";
        f.DeviceID = "0123456789abcdef";
        f.SettingsPath = "/home/u/.config/Zelmoran/zelmoran.json";
        f.PasswordSet = c.password;
        f.PasswordBroken = c.broken;
        f.Relay = c.relay;
        f.ExePath = "/opt/zm bin/zelmoran";
        const auto lines = app::HostStartLines(f);
        // Two lines come before the middle and one after it: the six-line warning makes nine in
        // all, a set password four. It must stop the case here, because the checks below index
        // into lines.
        ASSERT_EQ(lines.size(), c.middle.size() + 3);
        // Quotes inside the name come out escaped, so a name with quotes cannot be mistaken for
        // the end of the quoted part.
        EXPECT_EQ(lines[0],
                  "Zelmoran на Linux: \"Desk \\\"7\\\"\", номер компьютера 0123456789abcdef");
        EXPECT_EQ(lines[1], "Настройки: /home/u/.config/Zelmoran/zelmoran.json");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), c.middle);
        EXPECT_NE(lines.back().find(c.relayLine), std::string::npos) << lines.back();
        // The opposite message must be absent too. A broken password counts as set here, so that
        // case must not show the warning either.
        EXPECT_FALSE(anyHas(lines, c.password ? "НЕ ЗАДАН" : set));
    }
}

TEST(HostStartLines, FactsComeFromTheSettingsAndTheIdentity) {
    // Comes before env, so that the settings path lies in this temporary home, as checked below.
    testing_support::TempHome home;
    node::HostEnv env;
    app::initState(*env.Shared());
    ASSERT_TRUE(env.EnsureIdentity());

    app::HostFacts f = app::CurrentHostFacts(env);
    EXPECT_EQ(f.DeviceID, env.HostIdentity()->ID);
    EXPECT_EQ(f.DeviceID.size(), 16u);
    EXPECT_FALSE(f.PasswordSet);
    EXPECT_EQ(f.SettingsPath, home / ".config/Zelmoran/zelmoran.json");
    EXPECT_FALSE(f.Name.empty());
    // The program's absolute path: this test's own.
    EXPECT_TRUE(f.ExePath.starts_with("/")) << f.ExePath;
    EXPECT_NE(f.ExePath.find("app_test"), std::string::npos) << f.ExePath;

    // A copy: the changes to it reach the host's facts only through Save.
    node::Settings s = env.Shared()->Settings.Get();
    s.Relay = "relay.example";
    node::SetPassword(s, "correct horse battery staple");
    ASSERT_TRUE(env.Shared()->Settings.Save(s));
    // HostFacts is a snapshot, so it is taken again after the save.
    f = app::CurrentHostFacts(env);
    EXPECT_TRUE(f.PasswordSet);
    EXPECT_FALSE(f.PasswordBroken);
    EXPECT_EQ(f.Relay, "relay.example");
    // A rename shows at once.
    s = env.Shared()->Settings.Get();
    s.Name = "Renamed";
    ASSERT_TRUE(env.Shared()->Settings.Save(s));
    EXPECT_EQ(app::CurrentHostFacts(env).Name, "Renamed");
}

}  // namespace
