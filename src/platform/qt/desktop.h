// This computer's platform as the program runs it: the X11/Linux back-ends
// with Qt's clipboard.
#pragma once

#include <memory>

#include "node/platform/platform.h"

namespace platform {

// Its clipboard needs the Qt application to exist when OpenBoard is called,
// and lives on the thread of the main thread it is given.
std::unique_ptr<node::Platform> Desktop();

}  // namespace platform
