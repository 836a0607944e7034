/*
 * Checks that what the user reads follows the current language. Refusal codes, the library's
 * Russian labels and the built-in permission texts are turned into sentences of that language, and
 * what has no translation comes through as it was given. The language itself comes from the
 * settings file or, when that holds no choice, from the system's locale. It is one setting for the
 * whole process, so each test sets it before reading a text, with useLang() or with
 * app::initState() followed by app::initLang(). The tests that touch settings make a temporary
 * home first, because desk::SettingsPath() depends on it.
 */
#include "app/text/uilang.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/init.h"
#include "base/json.h"
#include "desk/paths.h"
#include "desk/permissions.h"
#include "node/humansize.h"
#include "proto/refusal.h"
#include "support/tempdir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// The system language for one test: only LANG set.
class SystemLang {
  public:
    // The other three outrank LANG in the usual locale lookup, so one left over from the shell
    // would decide instead. Null leaves no language at all. Nothing is put back afterwards: a test
    // that depends on the system language makes its own object.
    explicit SystemLang(const char* lang) {
        for (const char* n : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            ::unsetenv(n);
        if (lang) ::setenv("LANG", lang, 1);
    }
};

// A failed ASSERT_EQ leaves only this helper, not the calling test, and needs the helper to return
// void.
void useLang(const char* code) {
    app::registerLangs();
    lang::Set(code);
    ASSERT_EQ(lang::Current(), code);
}

TEST(UiLang, RefusalTextsInBothLanguages) {
    struct Case {
        const char* code;
        const char* en;
        const char* ru;
    } cases[] = {
        {"need-password", "This computer is password-protected", "Этот компьютер защищён паролем"},
        {"bad-password", "The password did not match", "Пароль не подошёл"},
        {"no-proof", "The password was not confirmed", "Пароль не подтверждён"},
        {"wrong-peer", "This is a different computer: the key fingerprint does not match",
         "Это не тот компьютер: отпечаток ключа не совпал"},
        {"impostor",
         "Someone is impersonating this computer: it must ask for a password, and it does not",
         "Кто-то выдаёт себя за этот компьютер: он обязан просить пароль, а не просит"},
        {"old-client", "Different releases: update Zelmoran on both computers",
         "Программы разных выпусков: обновите Zelmoran на обоих компьютерах"},
        {"password-broken",
         "That computer's password settings are damaged: set the password again on it",
         "На том компьютере испорчены настройки пароля: задайте пароль заново на нём"},
        {"password-required",
         "That computer only accepts connections with a password, and none is set on it",
         "Тот компьютер пускает только с паролем, а пароль на нём не задан"},
        {"bad-key", "The other side's key cannot be read", "Ключ собеседника не разобрать"},
        {"unreadable", "The computer did not answer", "Компьютер не ответил"},
        {"peer-offline", "The computer is not connected", "Компьютер не на связи"},
        {"peer-silent", "The computer does not answer", "Компьютер не отвечает"},
        {"no-tunnel", "The computer did not open the return connection",
         "Компьютер не открыл встречное соединение"},
        {"banned", "Too many failed password attempts from this address — wait an hour",
         "Слишком много неудачных попыток пароля с этого адреса — подождите час"},
        {"too-many", "Too many requests — wait a moment",
         "Слишком много запросов — подождите немного"},
        {"relay-full", "The relay server is overloaded, try later",
         "Сервер-посредник перегружен, попробуйте позже"},
        {"no-numbers", "The relay server has no free numbers left",
         "У сервера-посредника не осталось свободных номеров"},
        {"unknown-role", "The relay server is outdated — update it",
         "Сервер-посредник устарел — обновите его"},
        {"no-key-proof", "Key ownership was not confirmed", "Не подтвердилось владение ключом"},
        {"bad-request", "The relay server did not understand the request",
         "Сервер-посредник не понял запрос"},
    };
    // A text unlike every sentence in the table: if a code were not recognised, this text would
    // come back and the comparison would fail.
    const base::Error cause("связь оборвалась");
    for (const char* code : {"en", "ru"}) {
        useLang(code);
        const bool en = std::string(code) == "en";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(app::refusalText(proto::Refuse(c.code, cause)), en ? c.en : c.ru);
            // Wrapping keeps the code, so the sentence stays.
            EXPECT_EQ(
                app::refusalText(base::Errorf("рукопожатие: %w", proto::Refuse(c.code, cause))),
                en ? c.en : c.ru);
        }
        EXPECT_EQ(app::refusalText(std::nullopt), "");
        EXPECT_EQ(app::refusalText(cause), "связь оборвалась");  // no code
        // A code without a sentence of its own falls back to the message of the cause, without
        // showing the code.
        EXPECT_EQ(app::refusalText(proto::Refuse("brand-new", cause)), "связь оборвалась");
    }
}

TEST(UiLang, PermissionRowsQualityZoomAndMonitors) {
    // Taken before a language is set and used under both: the rows hold the library's own Russian
    // texts. Their order matters below: screen, input, network.
    const auto rows = desk::tcc{}.All();
    // A kind without a translation, to show that its own title and fix are used.
    const desk::Permission camera{"camera", "Камера", "Разрешите камеру"};

    useLang("en");
    EXPECT_EQ(app::permTitle(rows[0]), "Screen capture");
    EXPECT_EQ(app::permTitle(rows[1]), "Mouse and keyboard");
    EXPECT_EQ(app::permTitle(rows[2]), "Local Network");
    EXPECT_NE(app::permFix(rows[1]).find("XTEST"), std::string::npos);
    EXPECT_EQ(app::permFix(rows[2]), lang::T("perm.network.fix"));
    EXPECT_EQ(app::permTitle(camera), "Камера");
    EXPECT_EQ(app::permFix(camera), "Разрешите камеру");

    // The label is the library's Russian one and serves as the key of the lookup. The Sharp row
    // shows that an English name is not a key: it comes back unchanged even in Russian.
    struct Label {
        const char* label;
        const char* en;
        const char* ru;
    } quality[] = {{"Экономно", "Thrifty", "Экономно"},
                   {"Обычно", "Usual", "Обычно"},
                   {"Чётко", "Sharp", "Чётко"},
                   {"Максимум", "Maximum", "Максимум"},
                   {"Sharp", "Sharp", "Sharp"}},
      zoom[] = {{"По окну", "Fit window", "По окну"}, {"100 %", "100 %", "100 %"}};
    for (const Label& l : quality)
        EXPECT_EQ(app::qualityName(l.label), l.en);
    for (const Label& l : zoom)
        EXPECT_EQ(app::zoomName(l.label), l.en);
    using Labels = std::vector<std::string>;
    // One entry per display and then the one for all screens, so n displays give n + 1 entries.
    // Zero or a negative count leaves just the last.
    EXPECT_EQ(app::monitorLabels(3),
              (Labels{"Display 1 (main)", "Display 2", "Display 3", "All screens at once"}));
    EXPECT_EQ(app::monitorLabels(1), (Labels{"Display 1 (main)", "All screens at once"}));
    EXPECT_EQ(app::monitorLabels(0), (Labels{"All screens at once"}));
    EXPECT_EQ(app::monitorLabels(-2), (Labels{"All screens at once"}));

    useLang("ru");
    // The built-in Russian rows and the Russian catalogue say the same.
    for (const auto& row : rows) {
        EXPECT_EQ(app::permTitle(row), row.Title) << row.Kind;
        EXPECT_EQ(app::permFix(row), row.Fix) << row.Kind;
    }
    for (const Label& l : quality)
        EXPECT_EQ(app::qualityName(l.label), l.ru);
    for (const Label& l : zoom)
        EXPECT_EQ(app::zoomName(l.label), l.ru);
    EXPECT_EQ(app::monitorLabels(2),
              (Labels{"Монитор 1 (основной)", "Монитор 2", "Все экраны сразу"}));
}

TEST(UiLang, InitFollowsTheSettingsAndTranslatesTheLibrary) {
    // A stored choice beats the system language. An empty one means follow the system, and a
    // German system ends in English.
    struct Case {
        const char* stored;  // "lang" in the settings file
        const char* system;
        const char* current;
        const char* kb;  // node::HumanSize of 1536 bytes
    } cases[] = {
        {"en", "ru_RU.UTF-8", "en", "1.5 KB"},
        {"ru", "en_US.UTF-8", "ru", "1.5 КБ"},
        {"", "ru_RU.UTF-8", "ru", "1.5 КБ"},
        {"", "de_DE.UTF-8", "en", "1.5 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.system);
        TempHome home;
        SystemLang system(c.system);
        // Written before initState() and initLang(), whose result depends on it. For the first
        // case the pieces join to {"name": "x", "lang": "en"}.
        WriteFile(desk::SettingsPath(),
                  std::string(R"({"name": "x", "lang": ")") + c.stored + "\"}");
        node::SharedEnv env;
        app::initState(env);
        app::initLang(env);
        EXPECT_EQ(lang::Current(), c.current);
        // 1536 / 1024 is 1.5, and the unit shows that env got a translator for the chosen
        // language.
        EXPECT_EQ(node::HumanSize(env.Translate, 1536), c.kb);
        EXPECT_EQ(env.SayForTests("size.b", "%d Б", 7),
                  c.kb == std::string("1.5 KB") ? "7 B" : "7 Б");
        // A key outside the catalogue keeps the library's own text.
        EXPECT_EQ(env.SayForTests("node.nowhere", "встроенный текст %d", 3), "встроенный текст 3");
    }
}

TEST(UiLang, SetLangSavesFirst) {
    TempHome home;
    SystemLang system("en_US.UTF-8");
    node::SharedEnv env;
    app::initState(env);
    app::initLang(env);
    ASSERT_EQ(lang::Current(), "en");

    ASSERT_TRUE(app::setLang(env, "ru"));
    EXPECT_EQ(lang::Current(), "ru");
    // Read back from the disk, since the current language alone would not show that the choice was
    // saved.
    auto saved = base::ParseJson(ReadFile(desk::SettingsPath()));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["lang"], "ru");

    // An empty choice lets LANG decide again: en_US gives English.
    ASSERT_TRUE(app::setLang(env, ""));  // the system entry
    EXPECT_EQ(lang::Current(), "en");

    // A settings file that does not parse is never overwritten: the choice
    // is refused and the language stays.
    WriteFile(desk::SettingsPath(), "{broken");
    // Russian is asked for while English is current, so a language switched ahead of a failed save
    // would show.
    auto refused = app::setLang(env, "ru");
    EXPECT_FALSE(refused);
    EXPECT_EQ(lang::Current(), "en");
    EXPECT_EQ(ReadFile(desk::SettingsPath()), "{broken");
}

}  // namespace
