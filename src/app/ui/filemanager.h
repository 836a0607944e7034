// Showing an item in the desktop's file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems), on the Qt thread.
#pragma once

#include <string>

#include "base/error.h"

namespace ui {

// Asks the owner of org.freedesktop.FileManager1 to show the item at uri
// selected, without waiting for its answer. An error when there is no
// session bus, nobody owns the name, or the call cannot be sent.
base::Status showItems(const std::string& uri);

}  // namespace ui
