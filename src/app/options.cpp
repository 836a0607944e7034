/*
 * Turns the argument list into an Options value through one table, kFlags, which ties an option
 * name to a member of Options and a help text. parseArgs looks names up there, and the member's
 * type decides whether a value is needed and how it is converted; usage builds its listing from
 * the same table. Parsing stops at the first error and returns it inside Parsed. Password
 * positions are recorded on the way, for blankSecrets to wipe in argv afterwards.
 */
#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "base/format.h"

namespace app {
namespace {

struct Flag {
    std::string_view Name;
    // The pointer type held here selects the syntax: a bool may stand alone, a string or int needs
    // a value.
    std::variant<std::string Options::*, int Options::*, bool Options::*> Field;
    std::string_view Help;
};

// Registration order; the usage listing sorts by name.
constexpr Flag kFlags[] = {
    {"addr", &Options::Addr, "адрес компьютера или его номер у посредника; пусто — искать в сети"},
    {"pass", &Options::Pass, "пароль, если он задан"},
    {"shot", &Options::Shot, "снять кадр в файл PNG и выйти"},
    {"w", &Options::W, "ширина кадра"},
    {"q", &Options::Q, "качество, 20..90"},
    {"mon", &Options::Mon, "какой монитор показывать"},
    {"type", &Options::Type, "напечатать текст на том компьютере и выйти"},
    {"nowindow", &Options::NoWindow, "без окна: только смотреть, что поток идёт"},
    {"files", &Options::Files, "открыть окно передачи файлов вместо окна управления"},
    {"selftest", &Options::SelfTest,
     "проверить, даёт ли X-сервер управлять вводом и видеть экраны, и выйти"},
    {"serve", &Options::Serve, "отдавать этот компьютер: обнаружение, пульт, экран, файлы и звук"},
    {"setpass", &Options::SetPass, "задать пароль на подключение к этому компьютеру"},
    {"nopass", &Options::NoPass, "снять пароль на подключение"},
    {"checkpass", &Options::CheckPass, "проверить, тот ли это пароль"},
};

// Gives a pointer into the static table, or null for an unregistered name. h and help have no row,
// so parseArgs tests them after this fails.
const Flag* find(std::string_view name) {
    for (const auto& f : kFlags)
        if (f.Name == name) return &f;
    return nullptr;
}

// Go's boolean spellings.
bool parseBool(std::string_view s, bool& out) {
    static constexpr std::string_view yes[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view no[] = {"0", "f", "F", "false", "FALSE", "False"};
    if (std::ranges::find(yes, s) != std::end(yes)) return out = true, true;
    if (std::ranges::find(no, s) != std::end(no)) return out = false, true;
    return false;
}

// A whole number with an optional sign and Go's base prefixes (0x, 0o, 0b,
// or a leading 0 for octal); it must fit in an int.
bool parseInt(std::string_view s, int& out) {
    std::string text(s);
    std::erase(text, '_');
    std::size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    int base = 10;
    // A lone 0 stays decimal. For -0x10 the sign is taken first, then base 16 reads 10, giving
    // -16; 010 gives 8.
    if (text.size() - i > 1 && text[i] == '0') {
        const char p = text[i + 1];
        if (p == 'x' || p == 'X')
            base = 16, i += 2;
        else if (p == 'o' || p == 'O')
            base = 8, i += 2;
        else if (p == 'b' || p == 'B')
            base = 2, i += 2;
        else
            base = 8, i += 1;
    }
    // strtoll would itself accept a sign or a space here, so +-5 and 0x-5 must be stopped before
    // the call. This also refuses a text with no digits left, such as 0x.
    if (i >= text.size() || text[i] == '+' || text[i] == '-' || text[i] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str() + i, &end, base);
    // errno catches a number beyond long long, the end check a leftover character, such as the 8
    // in 08.
    if (errno != 0 || *end != '\0') return false;
    const long long signedV = neg ? -v : v;
    // Checked after the sign is applied, so -2147483648 passes and 2147483648 does not.
    if (signedV < INT_MIN || signedV > INT_MAX) return false;
    out = static_cast<int>(signedV);
    return true;
}

// Keeps what was read before the error, so secrets already recorded can still be blanked.
Parsed bad(Parsed p, std::string message) {
    p.How = Parsed::End::Bad;
    p.Error = std::move(message);
    return p;
}

}  // namespace

Parsed parseArgs(std::span<const std::string_view> args) {
    Parsed p;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {  // "--" ends the options and is dropped
                ++i;
                break;
            }
        }
        const std::string_view body = arg.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=')
            return bad(std::move(p), base::Format("неверная запись флага: %s", arg));
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        const bool hasValue = eq != std::string_view::npos;
        const Flag* f = find(name);
        if (f == nullptr) {
            if (name == "h" || name == "help") {
                p.How = Parsed::End::Help;
                return p;
            }
            return bad(std::move(p), base::Format("нет такого флага: -%s", name));
        }
        // A boolean never takes the next argument: in -serve false the word false ends the options
        // and lands in Rest.
        if (auto b = std::get_if<bool Options::*>(&f->Field)) {
            bool v = true;
            if (hasValue && !parseBool(body.substr(eq + 1), v))
                return bad(std::move(p),
                           base::Format("неверное значение %q у флага -%s: нужно true или false",
                                        std::string(body.substr(eq + 1)), name));
            p.Opts.*(*b) = v;
            continue;
        }
        std::string_view value;
        // For --pass=abc the offset is 2 + 4 + 1 = 7, where abc starts. Without = the sum is
        // meaningless and is replaced below before use.
        SecretAt at{i, dashes + eq + 1};
        if (hasValue) {
            value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is the value even when it starts with a dash, so -mon -1 gives -1.
            value = args[++i];
            at = {i, 0};
        } else {
            return bad(std::move(p), base::Format("флагу -%s нужно значение", name));
        }
        if (auto s = std::get_if<std::string Options::*>(&f->Field)) {
            p.Opts.*(*s) = std::string(value);
            if (name == "pass") p.Secrets.push_back(at);
        } else {
            int v = 0;
            if (!parseInt(value, v))
                return bad(std::move(p),
                           base::Format("неверное значение %q у флага -%s: нужно целое число",
                                        std::string(value), name));
            p.Opts.*std::get<int Options::*>(f->Field) = v;
        }
    }
    for (; i < args.size(); ++i)
        p.Rest.emplace_back(args[i]);
    return p;
}

std::string usage() {
    std::vector<const Flag*> sorted;
    for (const auto& f : kFlags)
        sorted.push_back(&f);
    std::ranges::sort(sorted, {}, &Flag::Name);
    const Options defaults{};
    std::string out = "Использование zelmoran:\n";
    for (const Flag* f : sorted) {
        out += base::Format("  -%s", f->Name);
        std::string def;
        if (auto n = std::get_if<int Options::*>(&f->Field)) {
            out += " число";
            // Zero defaults are left out: w shows 1600 and q shows 80, but mon shows none.
            if (defaults.*(*n) != 0) def = std::to_string(defaults.*(*n));
        } else if (std::holds_alternative<std::string Options::*>(f->Field)) {
            out += " текст";
        }
        out += base::Format("\n    \t%s", f->Help);
        if (!def.empty()) out += base::Format(" (по умолчанию %s)", def);
        out += "\n";
    }
    return out;
}

void blankSecrets(char** argv, const std::vector<SecretAt>& secrets) {
    for (const auto& s : secrets) {
        char* arg = argv[s.Arg + 1];
        const std::size_t len = std::strlen(arg);
        // With -pass= the offset equals the length and nothing is left to wipe. Opts.Pass is a
        // separate copy and keeps its text.
        if (s.Offset < len) std::memset(arg + s.Offset, 0, len - s.Offset);
    }
}

}  // namespace app
