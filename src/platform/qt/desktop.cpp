/*
 * Builds an X11Platform whose clipboard opener creates Qt's board when OpenBoard runs, not at
 * construction.
 */
#include "platform/qt/desktop.h"

#include "clip/qtboard.h"
#include "platform/x11platform.h"

namespace platform {

std::unique_ptr<node::Platform> Desktop() {
    return std::make_unique<X11Platform>(
        [](base::MainThread& main) -> std::shared_ptr<node::Board> {
            return clip::QtBoard::Open(main);
        });
}

}  // namespace platform
