// The lock state of the user's logind session, asked over the system bus.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"

typedef struct sd_bus sd_bus;

namespace host {

// One connection to the system bus; one caller at a time.
class LogindBus {
  public:
    // Connects to the system bus (the address in DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard socket). Fails when there is no bus to connect to. limit
    // bounds every later question.
    static base::Result<std::unique_ptr<LogindBus>> Open(std::chrono::milliseconds limit);
    ~LogindBus();
    LogindBus(const LogindBus&) = delete;
    LogindBus& operator=(const LogindBus&) = delete;

    // Locked when the session's LockedHint is true or the session is not
    // active (another user's session is on the console). The session is this
    // process's, or the user's graphical session when the process runs
    // outside one (a user service): logind's "auto" session.
    base::Result<bool> Locked();

    // False once the connection has broken; its owner opens a new one.
    bool Connected() const;

  private:
    struct Unref {
        void operator()(sd_bus* bus) const;
    };
    explicit LogindBus(std::unique_ptr<sd_bus, Unref> bus) : bus_(std::move(bus)) {}
    base::Result<bool> property(const char* name);

    std::unique_ptr<sd_bus, Unref> bus_;
};

}  // namespace host
