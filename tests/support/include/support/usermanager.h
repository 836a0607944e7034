// A user manager's private socket under a runtime folder of the test's own,
// while it lives: start at login then takes the systemd path, whose
// systemctl the test supplies. XDG_RUNTIME_DIR points at the folder and is
// put back at the end.
#pragma once

#include <string>

#include "support/xvfb.h"

namespace testing_support {

class FakeUserManager {
  public:
    explicit FakeUserManager(const std::string& runtime);
    ~FakeUserManager();
    FakeUserManager(const FakeUserManager&) = delete;
    FakeUserManager& operator=(const FakeUserManager&) = delete;

    // The socket was bound.
    bool ok() const { return bound_; }

  private:
    EnvVar runtime_;
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace testing_support
