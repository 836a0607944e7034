// The X server behind the clipboard, asked through Xlib, which stays in this
// file: Qt's headers and Xlib's macros do not mix.
#pragma once

typedef struct _XDisplay Display;

namespace clip {

// An X server answers at DISPLAY. Qt's xcb platform ends the process when
// it cannot connect, so a program that can do without Qt asks first.
bool XServerAnswers();

// The server of dpy has the XFIXES extension, through which clients hear of
// clipboard changes.
bool HasXFixes(Display* dpy);

}  // namespace clip
