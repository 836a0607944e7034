/*
 * Holds the trace switches and writes time-stamped trace lines to the log.
 */
#include "node/say.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace node {

bool traceSwitch(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// The environment is read on the first call and the result kept, so later changes to the variable
// have no effect.
bool TraceInput() {
    static const bool on = traceSwitch("ZELMORAN_TRACE_INPUT");
    return on;
}

bool TraceFrames() {
    static const bool on = traceSwitch("ZELMORAN_TRACE_FRAMES");
    return on;
}

void traceTmpLine(std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // strftime has no milliseconds, so they come from the same instant: a count ending in 5007
    // leaves 7, printed as "007".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    base::LogLine(
        base::Format("ТРАССА %s.%03d %s", std::string(stamp), static_cast<int>(ms), text));
}

}  // namespace node
