/*
 * Asks logind for two session properties over one system bus connection and combines them into a
 * lock verdict. Open hands the connection to a unique_ptr whose deleter flushes and closes it.
 */
#include "host/logindbus.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <string>

#include "base/format.h"

namespace host {

void LogindBus::Unref::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

base::Result<std::unique_ptr<LogindBus>> LogindBus::Open(std::chrono::milliseconds limit) {
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0) {
        return base::Fail(base::Errorf("системная шина недоступна: %s", std::strerror(-r)));
    }
    std::unique_ptr<sd_bus, Unref> bus(raw);
    // sd-bus counts in microseconds, so a limit of 500 ms becomes 500000.
    sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(limit.count()) * 1000);
    return std::unique_ptr<LogindBus>(new LogindBus(std::move(bus)));
}

LogindBus::~LogindBus() = default;

bool LogindBus::Connected() const {
    return sd_bus_is_open(bus_.get()) > 0;
}

base::Result<bool> LogindBus::property(const char* name) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // sd-bus stores a 'b' property as an int, so a C++ bool here would be overrun.
    int value = 0;
    const int r = sd_bus_get_property_trivial(
        bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
        "org.freedesktop.login1.Session", name, &err, 'b', &value);
    // Copied before the error is freed, since err.message may belong to it.
    const std::string why = err.message != nullptr ? err.message : std::strerror(-r);
    sd_bus_error_free(&err);
    if (r < 0) return base::Fail(base::Errorf("logind: %s: %s", name, why));
    return value != 0;
}

base::Result<bool> LogindBus::Locked() {
    auto hint = property("LockedHint");
    if (!hint) return hint;
    // A set hint settles the answer without a second bus call.
    if (*hint) return true;
    auto active = property("Active");
    if (!active) return active;
    return !*active;
}

}  // namespace host
