// A private Xvfb server for one test, and a scoped DISPLAY setting.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Starts Xvfb on a display number the server picks itself (-displayfd), so
// parallel tests never race for one; kills and reaps it in the destructor.
class Xvfb {
  public:
    explicit Xvfb(const std::vector<std::string>& extra = {},
                  const std::string& screen = "1920x1080x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Sets DISPLAY (or removes it, for nullopt) and restores it at the end.
class DisplayEnv {
  public:
    explicit DisplayEnv(const std::optional<std::string>& value);
    ~DisplayEnv();
    DisplayEnv(const DisplayEnv&) = delete;
    DisplayEnv& operator=(const DisplayEnv&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace testing_support
