/*
 * Checks how settings are read, cached, saved and guarded, and how the password check and the
 * display name rest on them. Each fixture test gets its own temporary home and an unbound
 * SettingsFile: Use binds it to a path and reads it, Get returns the current values, and Save
 * changes them in memory and on disk. A file that can't be read or parsed is reported in the log
 * and left as it is, while the process goes on with values in memory. Tests that count log lines
 * create the LogCapture before Use, since Use itself already reports.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/log.h"
#include "node/hostenv.h"
#include "node/logcapture.h"
#include "node/settings.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

using nodetest::LogCapture;

node::Settings Named(std::string name) {
    node::Settings s;
    s.Name = std::move(name);
    return s;
}

// The order of the members matters: path is built from home, so home must be declared first.
class SettingsTest : public ::testing::Test {
  protected:
    TempHome home;
    // The cfg directory is a level below the home. Tests that write the file by hand create it
    // first; those that start with Save leave that to Save.
    std::string path = home / "cfg/zelmoran.json";
    node::SettingsFile file;
};

// With no file there is no password, so CheckPassword accepts any text and nothing counts as
// broken.
TEST_F(SettingsTest, MissingFileMeansDefaults) {
    file.Use(path);
    EXPECT_EQ(file.Get(), node::Settings{});
    EXPECT_TRUE(file.CheckPassword("anything"));
    EXPECT_FALSE(file.PasswordBroken());

    ASSERT_TRUE(file.Save(node::Settings{}));
    // The name is written even when empty, while the other fields are left out at their defaults.
    // There is no newline at the end.
    EXPECT_EQ(ReadFile(path), "{\n  \"name\": \"\"\n}");
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The file holds the password hash and the private key, so only its owner may read or write
    // it. The mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, EncodingOrderEscapesAndRoundTrip) {
    node::Settings s;
    s.Name = "  <Кухня & зал>\t";
    s.PasswordSalt = "c2FsdA==";
    s.PasswordHash = "aGFzaA==";
    s.PrivateKey = "a2V5";
    s.Relay = "relay.example:8890";
    s.ClipImageMaxMB = -1;
    s.Lang = "ru";
    file.Use(path);
    ASSERT_TRUE(file.Save(s));
    EXPECT_EQ(ReadFile(path),
              "{\n"
              "  \"name\": \"\\u003cКухня \\u0026 зал\\u003e\",\n"
              "  \"password_salt\": \"c2FsdA==\",\n"
              "  \"password_hash\": \"aGFzaA==\",\n"
              "  \"private_key\": \"a2V5\",\n"
              "  \"relay\": \"relay.example:8890\",\n"
              "  \"clip_image_max_mb\": -1,\n"
              "  \"lang\": \"ru\"\n"
              "}");
    // A second object has no cached values, so what it returns can only come from the file.
    node::SettingsFile other;
    other.Use(path);
    // The expected value takes the trimmed name, because that is what was written.
    s.Name = "<Кухня & зал>";
    EXPECT_EQ(other.Get(), s);
}

// A leading byte order mark is skipped, keys match in any letter case, the last of two equal keys
// wins, unknown keys are ignored and absent ones keep their defaults.
TEST_F(SettingsTest, ReadingRules) {
    struct Case {
        const char* text;
        const char* name;
        std::int64_t clip;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"name\":\"bom\"}", "bom", 0},
        {"{\"NAME\":\"upper\",\"Clip_Image_Max_MB\":3}", "upper", 3},
        {"{\"name\":\"first\",\"name\":\"last\"}", "last", 0},
        {"{\"name\":\"x\",\"unknown\":[1,2]}", "x", 0},
        {"{}", "", 0},
    };
    fs::create_directories(home / "cfg");
    for (const auto& c : cases) {
        WriteFile(path, c.text);
        // The same object is bound again for each case, so a value left from the case before would
        // show: "{}" comes right after a file named "x" and must give an empty name.
        file.Use(path);
        const node::Settings s = file.Get();
        EXPECT_EQ(s.Name, c.name) << c.text;
        EXPECT_EQ(s.ClipImageMaxMB, c.clip) << c.text;
    }
}

// A file of nothing but white space counts as empty settings, not as a syntax error: nothing is
// logged and Save may replace it.
TEST_F(SettingsTest, BlankFileIsNotBroken) {
    fs::create_directories(home / "cfg");
    WriteFile(path, " \n\t\n");
    LogCapture log;
    file.Use(path);
    EXPECT_EQ(file.Get(), node::Settings{});
    EXPECT_TRUE(log.Lines().empty());
    node::Settings s;
    s.Name = "new";
    ASSERT_TRUE(file.Save(s));
    EXPECT_NE(ReadFile(path).find("\"new\""), std::string::npos);
}

TEST_F(SettingsTest, BrokenFileIsNeverOverwritten) {
    const std::vector<std::string> broken = {
        "{\"name\": \"x\",",               // syntax error
        "{\"clip_image_max_mb\": \"5\"}",  // string in an integer field
        "{\"clip_image_max_mb\": 1.5}",    // fraction in an integer field
        "{\"name\": 5}",                   // number in a text field
        "[1,2]",                           // not an object
    };
    fs::create_directories(home / "cfg");
    for (const std::string& text : broken) {
        WriteFile(path, text);
        // A new capture for each text, so the count below starts from zero.
        LogCapture log;
        file.Use(path);
        file.Get();
        file.Get();
        // Use and two calls of Get give one report of three lines, not three reports.
        ASSERT_EQ(log.Lines().size(), 3u) << text;  // once per change of the file
        EXPECT_NE(log.Lines()[0].find("Настройки " + path + " не разобрался: "), std::string::npos);
        EXPECT_NE(log.Lines()[1].find(
                      "  Поверх не пишем — там пароль и постоянный ключ этого компьютера."),
                  std::string::npos);
        EXPECT_NE(
            log.Lines()[2].find("  Почините файл или уберите его в сторону и запустите снова."),
            std::string::npos);

        node::Settings s;
        s.Name = "в памяти";
        // Save fails here but still takes the new values into memory, as the Get below shows.
        auto r = file.Save(s);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Message().starts_with("настройки " + path + " не прочитались ("));
        EXPECT_TRUE(
            r.error().Message().ends_with("): поверх не пишем, там пароль и ключ этого компьютера "
                                          "— почините файл или уберите его в сторону"));
        EXPECT_EQ(ReadFile(path), text);         // byte for byte
        EXPECT_EQ(file.Get().Name, "в памяти");  // the process goes on with its values
        // A password change is refused by the same rule, and the text on disk stays as it was.
        EXPECT_FALSE(file.ChangePassword("очень длинный пароль"));
        EXPECT_EQ(ReadFile(path), text);
    }
}

// The refusal lasts only while the file is broken. Get notices the repaired file without another
// Use and prefers its name to the "mem" held in memory; after that Save works again.
TEST_F(SettingsTest, RepairByHandIsPickedUp) {
    fs::create_directories(home / "cfg");
    WriteFile(path, "{oops");
    file.Use(path);
    ASSERT_FALSE(file.Save(Named("mem")));
    WriteFile(path + ".new", "{\"name\":\"fixed\"}");
    fs::rename(path + ".new", path);  // a new inode counts as a change
    EXPECT_EQ(file.Get().Name, "fixed");
    ASSERT_TRUE(file.Save(Named("saved")));
    EXPECT_EQ(ReadFile(path), "{\n  \"name\": \"saved\"\n}");
}

TEST_F(SettingsTest, UnreadableFileAsOtherUserIsBroken) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to switch user";
    // Reading needs a user that cannot open the file; a directory in its place
    // gives the same "cannot be read" path for root too.
    fs::create_directories(path);
    LogCapture log;
    file.Use(path);
    // Use alone gives the whole report, before any Get.
    ASSERT_EQ(log.Lines().size(), 3u);
    EXPECT_NE(log.Lines()[0].find(" не прочитался: "), std::string::npos);
    EXPECT_FALSE(file.Save(node::Settings{}));
    EXPECT_TRUE(fs::is_directory(path));
}

// A file missing at Use means defaults, but one that disappears later doesn't reset the values
// already loaded. Otherwise deleting it would also drop the password of a running process.
TEST_F(SettingsTest, DeletedFileKeepsCachedValues) {
    file.Use(path);
    ASSERT_TRUE(file.Save(Named("keep")));
    EXPECT_EQ(file.Get().Name, "keep");
    fs::remove(path);
    EXPECT_EQ(file.Get().Name, "keep");
}

// Without Use there is nowhere to write, so Save returns an error, yet the values apply in memory.
TEST_F(SettingsTest, UnboundSaveKeepsValuesAndFails) {
    auto r = file.Save(Named("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "файл настроек не задан: позовите node.UseSettings");
    EXPECT_EQ(file.Get().Name, "x");
}

TEST_F(SettingsTest, PasswordLifecycle) {
    file.Use(path);
    ASSERT_TRUE(file.ChangePassword("correct horse battery"));
    const node::Settings s = file.Get();
    // Base64 turns 3 bytes into 4 characters with padding: 16 bytes of salt give 24 characters,
    // and 32 bytes of hash give 44.
    EXPECT_EQ(s.PasswordSalt.size(), 24u);
    EXPECT_EQ(s.PasswordHash.size(), 44u);
    EXPECT_TRUE(file.CheckPassword("correct horse battery"));
    EXPECT_FALSE(file.CheckPassword("correct horse batterY"));
    EXPECT_FALSE(file.CheckPassword(""));
    EXPECT_FALSE(file.PasswordBroken());

    // An empty new password removes the protection: both keys leave the file and any password
    // passes again.
    ASSERT_TRUE(file.ChangePassword(""));
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("password_salt"), std::string::npos);
    EXPECT_EQ(text.find("password_hash"), std::string::npos);
    EXPECT_TRUE(file.CheckPassword("whatever"));
}

// A salt or hash that is missing or can't be decoded must not look like "no password set". The
// check then refuses everyone, and PasswordBroken tells this state from a wrong password.
TEST_F(SettingsTest, BrokenPasswordMaterial) {
    const std::pair<const char*, const char*> cases[] = {
        {"c2FsdHNhbHRzYWx0c2FsdA==", "не base64!"},
        {"", "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g="},
        {"%%%", "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g="},
    };
    for (const auto& [salt, hash] : cases) {
        node::Settings s;
        s.PasswordSalt = salt;
        s.PasswordHash = hash;
        file.Use(path);
        ASSERT_TRUE(file.Save(s));
        EXPECT_TRUE(file.PasswordBroken()) << salt << " " << hash;
        EXPECT_FALSE(file.CheckPassword("anything at all")) << salt << " " << hash;
    }
}

// An empty result means the password is accepted. Length is counted in letters, not bytes: the 11
// Cyrillic letters take 22 bytes and would pass a byte count.
TEST(Password, NewPasswordLength) {
    EXPECT_FALSE(node::CheckNewPassword(std::string(11, 'a')).empty());
    EXPECT_TRUE(node::CheckNewPassword(std::string(12, 'a')).empty());
    EXPECT_TRUE(node::CheckNewPassword("абвгдеёжзийк").empty());  // 12 letters, 24 bytes
    EXPECT_FALSE(node::CheckNewPassword("абвгдеёжзий").empty());  // 11 letters, 22 bytes
    EXPECT_EQ(node::CheckNewPassword("short"),
              "Пароль короче 12 знаков не годится. Одного подключения хватает, чтобы унести "
              "проверку пароля с собой и перебирать его дома, без сети, — так что короткий "
              "подберут за вечер. Наберите 12 знаков или больше: проще всего три-четыре "
              "несвязанных слова подряд.");
}

// An empty name falls back to the host name, and a saved one comes back trimmed.
TEST(Names, DisplayNameFromSharedSettings) {
    TempHome home;
    node::HostEnv env;
    env.Shared()->UseSettings(home / "z.json");
    EXPECT_EQ(env.DisplayName(), node::HostName());
    EXPECT_FALSE(env.PasswordRequired());
    EXPECT_FALSE(node::HostName().ends_with(".local"));
    ASSERT_TRUE(env.Shared()->Settings.Save(Named(" Рабочий ")));
    EXPECT_EQ(env.DisplayName(), "Рабочий");
    // Save replaces the whole set, so the password is added to a copy of the current values;
    // starting from an empty Settings would lose the name.
    node::Settings s = env.Shared()->Settings.Get();
    node::SetPassword(s, "twelve chars!");
    ASSERT_TRUE(env.Shared()->Settings.Save(s));
    EXPECT_TRUE(env.PasswordRequired());
    EXPECT_FALSE(env.PasswordBroken());
}

// Padding is required: "aGk" without its "=" is refused. Bad and empty input both give an empty
// result, so the caller can't tell them apart.
TEST(Names, DecodeHash) {
    EXPECT_EQ(node::DecodeHash("aGk="), base::AsBytes("hi"));
    EXPECT_TRUE(node::DecodeHash("aGk").empty());
    EXPECT_TRUE(node::DecodeHash("").empty());
}

}  // namespace
