// The clipboard for the main window's plain text (the own number): X11's
// CLIPBOARD selection through QClipboard. Qt thread only.
#pragma once

#include "app/mainwindow/mainmodel.h"

namespace ui {

class QtTextBoard final : public app::TextBoard {
  public:
    base::Status SetText(const std::string& text) override;
};

}  // namespace ui
