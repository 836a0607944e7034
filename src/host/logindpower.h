// The power back-end on systemd: locking through loginctl, sleep, restart
// and shutdown through systemctl, with logind's own verdict on whether this
// user may restart or shut down.
#pragma once

#include <chrono>
#include <string>

#include "base/runner.h"
#include "node/cmd/powerctl.h"

namespace host {

struct PowerWords;

// Each call runs external programs through run and blocks until they end or
// their time limit passes. Any thread may call.
class LogindPower final : public node::Power, public node::Restarter {
  public:
    struct Options {
        base::RunFunc Run = base::SysRun;
        std::chrono::milliseconds ActionLimit{30000};  // lock, sleep, restart, shutdown
        std::chrono::milliseconds QueryLimit{5000};    // logind's CanPowerOff, CanReboot
    };

    explicit LogindPower(Options opts) : opts_(std::move(opts)) {}
    LogindPower() : LogindPower(Options{}) {}

    base::Status Lock() override;
    base::Status Shutdown() override;
    base::Status Sleep() override;
    base::Status Restart() override;

    // One line for a self-test report: whether a remote shutdown would be
    // allowed. Asks logind only; shuts nothing down.
    std::string ShutdownReport();

  private:
    base::Status viaLogind(const PowerWords& w);

    Options opts_;
};

}  // namespace host
