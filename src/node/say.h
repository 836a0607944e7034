// The library's way into the message catalogue, and the trace switches.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/log.h"

namespace node {

// Catalogue lookup: the text of key, empty when the catalogue lacks it. An
// absent lookup leaves every text at its built-in default.
using Translator = std::function<std::string(std::string_view key)>;

// The catalogue text of key (or the built-in Russian default when there is
// none), formatted with args. Without args the text is returned as it is, so a
// "%" in it stays.
template <typename... A>
std::string Say(const Translator& translate, std::string_view key, std::string_view def,
                const A&... args) {
    std::string text(def);
    if (translate) {
        std::string t = translate(key);
        if (!t.empty()) text = std::move(t);
    }
    if constexpr (sizeof...(A) == 0) {
        return text;
    } else {
        return base::Format(text, args...);
    }
}

// Trace switches, read from the environment once at process start: any
// non-empty value of ZELMORAN_TRACE_INPUT / ZELMORAN_TRACE_FRAMES turns them on.
bool TraceInput();
bool TraceFrames();
// Whether an environment variable switches tracing on (set and not empty).
bool traceSwitch(const char* name);

// Logs "ТРАССА 15:04:05.000 <text>". Callers test the switch first.
void traceTmpLine(std::string_view text);

template <typename... A>
void traceTmp(std::string_view fmt, const A&... args) {
    traceTmpLine(base::Format(fmt, args...));
}

}  // namespace node
