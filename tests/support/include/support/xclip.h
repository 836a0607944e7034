// xclip as the other application on a test display's CLIPBOARD.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/tempdir.h"

namespace testing_support {

// Offers data as type on display's clipboard: an xclip that serves it until
// another owner takes the selection (then it ends) or this object goes.
// Returns once the clipboard lists the type.
class XclipOffer {
  public:
    XclipOffer(const std::string& display, const std::string& type, const std::string& data);
    ~XclipOffer();
    XclipOffer(const XclipOffer&) = delete;
    XclipOffer& operator=(const XclipOffer&) = delete;

    bool ok() const { return ok_; }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// What xclip reads from display's clipboard as type ("TARGETS" lists the
// types); nullopt when xclip fails (no owner, type not offered) or has not
// finished within limit.
std::optional<std::string> XclipGet(const std::string& display, const std::string& type,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testing_support
