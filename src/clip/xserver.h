// The X server behind the clipboard, asked through Xlib, which stays in this
// file: Qt's headers and Xlib's macros do not mix.
#pragma once

typedef struct _XDisplay Display;

namespace clip {

// The server of dpy has the XFIXES extension, through which clients hear of
// clipboard changes.
bool HasXFixes(Display* dpy);

}  // namespace clip
