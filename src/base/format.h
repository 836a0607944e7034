// printf-style formatting for texts that come from data (the message catalogue,
// log formats). Arguments are typed values, never C varargs, so a wrong or
// missing verb in a catalogue text yields a visible marker, not a crash.
//
// Verbs: %s %v (text form), %d (integer), %q (Go-style quoted text),
// %f %.Nf (fixed decimals), %x (hex), %t (bool), %w (an error: its message is
// inserted and, through Errorf, it stays reachable as the cause), %% (percent).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace base {

class Arg {
  public:
    using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Error>;

    Arg(std::string_view s) : v_(std::string(s)) {}
    Arg(const std::string& s) : v_(s) {}
    Arg(const char* s) : v_(std::string(s ? s : "")) {}
    Arg(bool b) : v_(b) {}
    Arg(double d) : v_(d) {}
    Arg(float d) : v_(static_cast<double>(d)) {}
    Arg(const Error& e) : v_(e) {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Arg(T n) {
        if constexpr (std::is_signed_v<T>) {
            v_ = static_cast<std::int64_t>(n);
        } else {
            v_ = static_cast<std::uint64_t>(n);
        }
    }

    const Value& value() const { return v_; }

  private:
    Value v_;
};

// Formats fmt with args. The first error consumed by %w is stored in *wrapped
// when wrapped is not null.
std::string FormatArgs(std::string_view fmt, const std::vector<Arg>& args,
                       Error* wrapped = nullptr);

template <typename... A>
std::string Format(std::string_view fmt, const A&... args) {
    return FormatArgs(fmt, std::vector<Arg>{Arg(args)...});
}

// Builds an error from a format; an error given to %w becomes its cause.
Error ErrorfArgs(std::string_view fmt, const std::vector<Arg>& args);

template <typename... A>
Error Errorf(std::string_view fmt, const A&... args) {
    return ErrorfArgs(fmt, std::vector<Arg>{Arg(args)...});
}

// Go's %q form of a text: double quotes, backslash escapes, \u for
// non-printable code points, \x for bytes that are not valid UTF-8.
std::string Quote(std::string_view s);

}  // namespace base
