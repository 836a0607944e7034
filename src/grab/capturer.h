// The X11 capture back-end's opener: captures through MIT-SHM, DAMAGE, XFIXES
// and RandR, delivered through the screen service's capture interface.
#pragma once

#include <memory>

#include "base/error.h"
#include "node/screen/framesource.h"

namespace grab {

// Opens a capture of monitor o.Display (in the order of host::X11Display's
// monitor list). No X display (DISPLAY unset), one whose access control
// turns this program away (no cookie, not in its xhost list), or one without
// the DAMAGE and XFIXES extensions gives an error wrapping
// node::ErrNoCapturePermission: the person at the host can grant it. A display
// that is full or does not answer says so in an error of its own.
base::Result<std::unique_ptr<node::Capturer>> Open(const node::CaptureOptions& o);

}  // namespace grab
