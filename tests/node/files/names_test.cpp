// Name rules under both rule sets, and their texts.
#include "node/files/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: a name, the rule set to check it under, and the refusal expected. Rule set
// 0 is the Windows one, 1 the looser one that lets colons, tabs and trailing dots through.
struct NameCase {
    // A std::string and not a C string, because some rows hold a NUL byte in the middle, which
    // would cut a C string short.
    std::string name;
    int rules;
    const char* why;  // "" when acceptable
    const char* what;
};

TEST(CheckName, Table) {
    // 128 two-byte letters make 256 bytes but only 128 UTF-16 units. Rules 1 count bytes and
    // refuse it at a limit of 255; rules 0 count units and accept it.
    const std::string cyr128 = [] {
        std::string s;
        for (int i = 0; i < 128; ++i)
            s += "ж";
        return s;
    }();
    // Some rows fix the order of the checks. 300 letters and a backslash give "char", not "long";
    // "con " gives "end", not "device". A device is looked for in the part before the dot with
    // trailing spaces cut, so "CON .log" reports "CON", while the leading space in " CON" makes it
    // an ordinary name.
    const NameCase cases[] = {
        {"", 1, "empty", ""},
        {"", 0, "empty", ""},
        {".", 1, "dots", ""},
        {"..", 0, "dots", ""},
        {"...", 1, "", ""},
        {"...", 0, "end", ""},
        {"a.", 1, "", ""},
        {"a.", 0, "end", ""},
        {"a ", 1, "", ""},
        {"a ", 0, "end", ""},
        {"a:b.txt", 1, "", ""},
        {"a:b.txt", 0, "char", ":"},
        {"x:y", 1, "", ""},
        {"x:y", 0, "char", ":"},
        {"a/b", 1, "char", "/"},
        {"a/b", 0, "char", "/"},
        {"a\\b", 1, "char", "\\"},
        {"a\\b", 0, "char", "\\"},
        {"a<b", 1, "", ""},
        {"a<b", 0, "char", "<"},
        {"a|b", 0, "char", "|"},
        {"a?b", 0, "char", "?"},
        {"a*b", 0, "char", "*"},
        {"a\"b", 0, "char", "\""},
        {"a>b", 0, "char", ">"},
        {"a\tb", 1, "", ""},
        {"a\tb", 0, "control", ""},
        {std::string("a\0b", 3), 1, "control", ""},
        {std::string("a\0b", 3), 0, "control", ""},
        {"a\xffz", 1, "control", ""},
        {"a\xffz", 0, "control", ""},
        {"a\x7f", 0, "", ""},
        {std::string(255, 'x'), 1, "", ""},
        {std::string(255, 'x'), 0, "", ""},
        {std::string(256, 'x'), 1, "long", ""},
        {std::string(256, 'x'), 0, "long", ""},
        {cyr128, 1, "long", ""},
        {cyr128, 0, "", ""},
        {"con.txt", 0, "device", "con"},
        {"CON .log", 0, "device", "CON"},
        {"COM10", 0, "", ""},
        {"CONX", 0, "", ""},
        {" CON", 0, "", ""},
        {"LPT³.doc", 0, "device", "LPT³"},
        {"lpt3.doc", 0, "device", "lpt3"},
        {"conin$", 0, "device", "conin$"},
        {"con ", 0, "end", ""},
        {"CON", 1, "", ""},
        {std::string(300, 'x') + "\\", 1, "char", "\\"},
        {std::string(300, 'x') + ":", 1, "long", ""},
        {std::string(300, 'x') + "|", 0, "char", "|"},
        {"ok name.txt", 1, "", ""},
        {"ok name.txt", 0, "", ""},
    };
    for (const NameCase& c : cases) {
        // Cut to 40 bytes so that the rows with 256 or 300 letters don't flood a failure message.
        SCOPED_TRACE(testing::Message() << "name " << c.name.substr(0, 40) << " rules " << c.rules);
        auto got = node::CheckName(c.name, c.rules);
        if (*c.why == '\0') {
            EXPECT_FALSE(got) << got->Why;
        } else {
            // Must be an ASSERT: the next two lines dereference the result, which is empty when
            // the name was accepted.
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Why, c.why);
            EXPECT_EQ(got->What, c.what);
        }
    }
}

// Characters above U+FFFF count two UTF-16 units under Windows rules.
TEST(CheckName, WindowsLengthInUnits) {
    // 127 characters of two units make 254. One "a" more gives 255, which still fits; one more
    // emoji gives 256, which does not. In bytes the string is already 508 long, so a byte count
    // would refuse both.
    std::string s;
    for (int i = 0; i < 127; ++i)
        s += "😀";  // 4 bytes, 2 units each
    EXPECT_FALSE(node::CheckName(s + "a", 0));
    EXPECT_EQ(node::CheckName(s + "😀", 0)->Why, "long");
}

TEST(CheckName, DeviceSet) {
    const auto devices = node::WindowsDevicesForTests();
    // The loop below would also pass on a shorter list, so the count is checked on its own.
    ASSERT_EQ(devices.size(), 32u);
    for (std::string_view d : devices) {
        SCOPED_TRACE(std::string(d));
        auto got = node::CheckName(std::string(d) + ".txt", 0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Why, "device");
        // The bare device name must pass under the rules of the machine running the test, so this
        // line expects a system that does not reserve such names.
        EXPECT_FALSE(node::CheckName(d, node::HereRules()));
    }
    // The port families end in superscripts, not in ASCII digits beyond 9.
    EXPECT_TRUE(node::IsWindowsDevice("COM²"));
    EXPECT_FALSE(node::IsWindowsDevice("COM12"));
}

TEST(NameError, Texts) {
    // The last row has a reason with no text of its own: the reason itself comes back as the text.
    const struct {
        node::NameError e;
        const char* text;
    } cases[] = {
        {{"empty", ""}, "имя пустое"},
        {{"dots", ""}, "имя не может быть «.» или «..»"},
        {{"control", ""}, "в имени нельзя управляющие знаки"},
        {{"char", ":"}, "в имени нельзя знак «:»"},
        {{"end", ""}, "имя не может кончаться точкой или пробелом"},
        {{"device", "con"}, "«con» — имя устройства Windows, так файл не назвать"},
        {{"long", ""}, "имя слишком длинное"},
        {{"taken", "a.txt"}, "«a.txt» здесь уже есть"},
        {{"strange", ""}, "strange"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.Text(), c.text);
        EXPECT_EQ(c.e.Err().Message(), c.text);
    }
    // The key is "files.name." followed by the reason, and What fills the %s.
    const node::Translator en = [](std::string_view key) -> std::string {
        return key == "files.name.char" ? "a name cannot contain “%s”" : "";
    };
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((node::NameError{"char", "/"}.Text(en)), "a name cannot contain “/”");
}

}  // namespace
