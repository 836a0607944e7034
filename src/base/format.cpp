/*
 * Expands printf-like templates over typed values and quotes text. FormatArgs walks the template,
 * parses the options of each verb into a Spec and hands them to FormatOne with the next argument.
 * FormatOne renders and pads the value, or writes a visible marker when verb and type don't fit.
 * ErrorfArgs takes the same path and keeps the error used by %w as the cause. Types are told apart
 * by their index in Arg::Value, so the order of its alternatives must match the numbers used here.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace base {
namespace {

// The options of one verb. A width or precision of -1 means none was given, which differs from 0:
// %f prints six decimals, %.0f prints none.
struct Spec {
    bool minus = false;
    bool zero = false;
    bool plus = false;
    int width = -1;
    int precision = -1;
};

const char* TypeName(const Arg::Value& v) {
    switch (v.index()) {
        case 0:
            return "string";
        case 1:
            return "int";
        case 2:
            return "uint";
        case 3:
            return "float64";
        case 4:
            return "bool";
        default:
            return "error";
    }
}

// Gives the shortest digits that read back as the same double: plain notation for exponents from
// -4 to 20, an exponent otherwise. The scientific form is made first because it shows the
// exponent. So 0.0001 stays "0.0001", while 0.00001 becomes "1e-05" and 1e21 becomes "1e+21".
std::string FloatShortest(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    std::string s(sci, r.ptr);
    const auto e = s.find('e');
    const int exp = std::stoi(s.substr(e + 1));
    if (exp < -4 || exp >= 21) {
        // Go writes at least two exponent digits: 1e+06.
        std::string mant = s.substr(0, e);
        const char sign = exp < 0 ? '-' : '+';
        std::string digits = std::to_string(std::abs(exp));
        if (digits.size() < 2) digits = std::string(1, '0') + digits;
        return mant + "e" + sign + digits;
    }
    char fix[400];
    r = std::to_chars(fix, fix + sizeof fix, d, std::chars_format::fixed);
    return std::string(fix, r.ptr);
}

std::string FloatFixed(double d, int prec) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, prec);
    return std::string(buf, r.ptr);
}

std::string PlainText(const Arg::Value& v) {
    switch (v.index()) {
        case 0:
            return std::get<std::string>(v);
        case 1:
            return std::to_string(std::get<std::int64_t>(v));
        case 2:
            return std::to_string(std::get<std::uint64_t>(v));
        case 3:
            return FloatShortest(std::get<double>(v));
        case 4:
            return std::get<bool>(v) ? "true" : "false";
        default:
            return std::get<Error>(v).Message();
    }
}

// The marker names the verb, the type and the value: %d given the string "abc" yields
// "%!d(string=abc)".
std::string BadVerb(char verb, const Arg::Value& v) {
    return std::string("%!") + verb + "(" + TypeName(v) + "=" + PlainText(v) + ")";
}

// Fills up to the width, which is a minimum: longer text is returned uncut. Length is counted by
// RuneCount rather than in bytes, so non-ASCII text lines up too. A '-' flag wins over '0', and
// zeros are used only for numeric text.
std::string Pad(std::string s, const Spec& spec, bool numeric) {
    if (spec.width < 0) return s;
    const auto len = RuneCount(s);
    if (len >= static_cast<std::size_t>(spec.width)) return s;
    const std::size_t fill = spec.width - len;
    if (spec.minus) return s + std::string(fill, ' ');
    if (spec.zero && numeric) {
        // Zeros go between the sign and the digits: "-5" at width 4 becomes "-005", not "00-5".
        const std::size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        s.insert(signLen, std::string(fill, '0'));
        return s;
    }
    return std::string(fill, ' ') + s;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Renders one argument for one verb. Apart from %v, which takes any type, the verbs check the
// variant index first and answer a mismatch with BadVerb. The last argument of Pad says whether
// the '0' flag may take effect. wrapped and wrappedSet belong to the caller, so they carry over
// from one verb to the next.
std::string FormatOne(char verb, const Spec& spec, const Arg::Value& v, Error* wrapped,
                      bool& wrappedSet) {
    const bool isInt = v.index() == 1 || v.index() == 2;
    switch (verb) {
        case 'v':
        case 's':
            // %s takes strings and errors only; numbers and bools need %v or a verb of their own.
            if (verb == 's' && (isInt || v.index() == 3 || v.index() == 4)) return BadVerb(verb, v);
            {
                std::string s = PlainText(v);
                // Precision limits the text to that many code points. Advancing by the decoded
                // size keeps the cut off the middle of a character: %.2s of "абв" gives "аб",
                // which is four bytes.
                if (spec.precision >= 0 && !isInt) {
                    std::size_t runes = 0, i = 0;
                    while (i < s.size() && runes < static_cast<std::size_t>(spec.precision)) {
                        i += DecodeRune(s, i).size;
                        ++runes;
                    }
                    s.resize(i);
                }
                return Pad(std::move(s), spec, isInt);
            }
        case 'd':
            if (!isInt) return BadVerb(verb, v);
            {
                std::string s = PlainText(v);
                // The text of an integer is never empty, so s[0] exists.
                if (spec.plus && s[0] != '-') s = std::string(1, '+') + s;
                return Pad(std::move(s), spec, true);
            }
        case 'x':
            if (v.index() == 1) {
                const auto n = std::get<std::int64_t>(v);
                char buf[32];
                // The magnitude is taken as unsigned so that the smallest int64 works as well. The
                // sign is put back afterwards: -255 becomes "ff", then "-ff".
                auto mag =
                    n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
                auto r = std::to_chars(buf, buf + sizeof buf, mag, 16);
                std::string text(buf, r.ptr);
                if (n < 0) text = std::string(1, '-') + text;
                return Pad(std::move(text), spec, true);
            }
            if (v.index() == 2) {
                char buf[32];
                auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::uint64_t>(v), 16);
                return Pad(std::string(buf, r.ptr), spec, true);
            }
            if (v.index() == 0) return Pad(Hex(std::get<std::string>(v)), spec, false);
            return BadVerb(verb, v);
        case 'f':
        case 'F':
            if (v.index() != 3) return BadVerb(verb, v);
            {
                std::string s =
                    FloatFixed(std::get<double>(v), spec.precision < 0 ? 6 : spec.precision);
                if (spec.plus && s[0] != '-') s = std::string(1, '+') + s;
                return Pad(std::move(s), spec, true);
            }
        case 'q':
            if (v.index() == 0) return Pad(Quote(std::get<std::string>(v)), spec, false);
            if (v.index() == 5) return Pad(Quote(std::get<Error>(v).Message()), spec, false);
            return BadVerb(verb, v);
        case 't':
            if (v.index() != 4) return BadVerb(verb, v);
            return Pad(PlainText(v), spec, false);
        case 'w':
            if (v.index() != 5) return BadVerb(verb, v);
            // Only the first %w is stored; later ones still print their message. Without a place
            // to store it, the message is printed all the same.
            if (wrapped != nullptr && !wrappedSet) {
                *wrapped = std::get<Error>(v);
                wrappedSet = true;
            }
            return Pad(std::get<Error>(v).Message(), spec, false);
        default:
            return BadVerb(verb, v);
    }
}

}  // namespace

// Copies plain text through and replaces each verb in turn. Arguments are used strictly in order,
// one per verb, while "%%" uses none. Mistakes in the template become markers in the output, so
// the caller gets a text in any case.
std::string FormatArgs(std::string_view fmt, const std::vector<Arg>& args, Error* wrapped) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    std::size_t next = 0;
    bool wrappedSet = false;
    for (std::size_t i = 0; i < fmt.size();) {
        const char c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        ++i;
        if (i >= fmt.size()) {
            out.append("%!(NOVERB)");
            break;
        }
        if (fmt[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        Spec spec;
        // Flags may come in any order and may repeat; space and '#' are accepted without effect.
        // Since zeros are taken here, a width never starts with one: "%05d" gives the zero flag
        // and width 5.
        for (; i < fmt.size(); ++i) {
            if (fmt[i] == '-')
                spec.minus = true;
            else if (fmt[i] == '0')
                spec.zero = true;
            else if (fmt[i] == '+')
                spec.plus = true;
            else if (fmt[i] == ' ' || fmt[i] == '#')
                continue;
            else
                break;
        }
        // Reads a decimal number at i and leaves dst alone if there is no digit. No digit is added
        // once n has reached 100000, so n stays at or below 999999 and can't overflow.
        auto readNum = [&](int& dst) {
            int n = 0;
            bool any = false;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && n < 100000) {
                n = n * 10 + (fmt[i] - '0');
                ++i;
                any = true;
            }
            if (any) dst = n;
            return any;
        };
        readNum(spec.width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A point without digits means precision 0, so "%.f" prints like "%.0f".
            if (!readNum(spec.precision)) spec.precision = 0;
        }
        if (i >= fmt.size()) {
            out.append("%!(NOVERB)");
            break;
        }
        const char verb = fmt[i++];
        // The verb is used up and the loop goes on, so the text after it still appears.
        if (next >= args.size()) {
            out.append("%!");
            out.push_back(verb);
            out.append("(MISSING)");
            continue;
        }
        out.append(FormatOne(verb, spec, args[next++].value(), wrapped, wrappedSet));
    }
    // Arguments without a verb are listed at the end: the template "a" with the integer 1 gives
    // "a%!(EXTRA int=1)".
    if (next < args.size()) {
        out.append("%!(EXTRA ");
        for (std::size_t k = next; k < args.size(); ++k) {
            if (k > next) out.append(", ");
            out.append(TypeName(args[k].value()));
            out.push_back('=');
            out.append(PlainText(args[k].value()));
        }
        out.push_back(')');
    }
    return out;
}

// Takes message and cause from a single pass: "open: %w" yields "open: " followed by the inner
// message, and Cause() then returns the inner error.
Error ErrorfArgs(std::string_view fmt, const std::vector<Arg>& args) {
    Error cause;
    bool hasCause = false;
    for (const Arg& a : args) {
        // Tells only that an error is among the arguments, so that FormatArgs gets a place to
        // store it.
        if (a.value().index() == 5) hasCause = true;
    }
    std::string msg = FormatArgs(fmt, args, hasCause ? &cause : nullptr);
    Error e(std::move(msg));
    // Only an error consumed by %w becomes the cause; %v just prints it.
    if (hasCause && fmt.find("%w") != std::string_view::npos) e = e.WithCause(std::move(cause));
    return e;
}

namespace {

// False for control characters and for ranges of invisible formatting marks, separators and
// private-use code points, which Quote then escapes so that they can be seen. Everything not
// listed counts as printable, unassigned code points included.
bool Printable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r <= 0x9F) return false;
    if (r == 0xAD || r == 0xFEFF) return false;
    if (r >= 0x200B && r <= 0x200F) return false;
    if (r >= 0x2028 && r <= 0x202E) return false;
    if (r >= 0x2060 && r <= 0x206F) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if (r == 0xFFFE || r == 0xFFFF) return false;
    return true;
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out = "\"";
    char buf[16];
    for (std::size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        // The size tells an invalid byte from a real U+FFFD in the text, which takes three bytes
        // and is copied as it is. Only one byte is skipped, so decoding resumes at the very next
        // one.
        if (r.value == kRuneError && r.size == 1) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out.append(buf);
            i += 1;
            continue;
        }
        i += r.size;
        // Inside this switch, continue goes on with the for loop, as the escape is already
        // written; only break leads to the general handling below.
        switch (r.value) {
            case '\a':
                out.append("\\a");
                continue;
            case '\b':
                out.append("\\b");
                continue;
            case '\f':
                out.append("\\f");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\v':
                out.append("\\v");
                continue;
            case '\\':
                out.append("\\\\");
                continue;
            case '"':
                out.append("\\\"");
                continue;
            default:
                break;
        }
        if (Printable(r.value)) {
            AppendRune(out, r.value);
        } else if (r.value < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r.value));
            out.append(buf);
        } else if (r.value < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r.value));
            out.append(buf);
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r.value));
            out.append(buf);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace base
