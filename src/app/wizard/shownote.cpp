#include "app/wizard/shownote.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/readfile.h"
#include "base/text.h"
#include "desk/paths.h"

namespace app {
namespace {

// This boot's ID; "" when the kernel does not tell it.
std::string bootID() {
    const auto id = base::ReadFile("/proc/sys/kernel/random/boot_id");
    return id ? base::TrimSpace(*id) : "";
}

// The time since boot, suspended time included: a note written just before
// a suspend is as old after it as the clock on the wall says.
std::int64_t sinceBootNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::string showNotePath() {
    return desk::ConfigDir() + "/restart.show";
}

base::Status leaveShowNote(const std::string& path) {
    return desk::WriteSecret(path, bootID() + "\n" + std::to_string(sinceBootNs()) + "\n");
}

void dropShowNote(const std::string& path) {
    (void)::unlink(path.c_str());
}

bool takeShowNote(const std::string& path, std::chrono::nanoseconds fresh) {
    const auto text = base::ReadFile(path);
    if (!text) return false;
    dropShowNote(path);
    // "<boot ID>\n<nanoseconds since boot>\n"
    const std::string_view s = *text;
    const auto eol = s.find('\n');
    if (eol == std::string_view::npos || s.substr(0, eol) != bootID()) return false;
    std::string_view when = s.substr(eol + 1);
    if (when.empty() || when.back() != '\n') return false;
    when.remove_suffix(1);
    std::int64_t written = 0;
    const auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), written);
    if (ec != std::errc() || end != when.data() + when.size()) return false;
    const std::int64_t age = sinceBootNs() - written;
    return age >= 0 && age <= fresh.count();
}

}  // namespace app
