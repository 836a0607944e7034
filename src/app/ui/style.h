// The application's style: the platform's own, except that the icon of a
// menu bar's or tool bar's overflow button is read only when it is first
// shown. Qt reads that icon in every menu bar's constructor, and reading an
// icon file without a named format loads every image format plugin with its
// libraries (tiff, webp, mng…) to ask each whether it knows the file, which
// a window about to be shown has no use for. Main thread only.
#pragma once

namespace ui {

// Makes the application's style this one; again changes nothing.
void useAppStyle();

}  // namespace ui
