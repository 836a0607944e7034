// Times how long a program takes to map a top-level window on an X display.
// Xlib stays in its own file: its macros clash with Qt's headers.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

class MapWaiter {
  public:
    explicit MapWaiter(const std::string& display);
    ~MapWaiter();
    MapWaiter(const MapWaiter&) = delete;
    MapWaiter& operator=(const MapWaiter&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // Starts args with the environment env and returns the milliseconds until
    // a top-level window maps (-1 after 30 s); the process is then ended.
    double timeToMap(const std::vector<std::string>& args, const std::vector<std::string>& env);

  private:
    Display* dpy_;
};
