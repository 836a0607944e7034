#include "app/mode.h"

#include <filesystem>

namespace app {

Mode chooseMode(const Options& o) {
    if (o.NoPass || o.SetPass || o.CheckPass) return Mode::Password;
    if (o.SelfTest) return Mode::SelfTest;
    if (o.Serve) return Mode::Serve;
    if (o.Addr.empty() && o.Shot.empty() && o.Type.empty() && !o.NoWindow) return Mode::Window;
    return Mode::Console;
}

std::string_view modeName(Mode m) {
    switch (m) {
        case Mode::Password:
            return "password";
        case Mode::SelfTest:
            return "selftest";
        case Mode::Serve:
            return "serve";
        case Mode::Window:
            return "window";
        case Mode::Console:
            return "console";
    }
    return "?";
}

bool inBundle(const std::string& exe) {
    namespace fs = std::filesystem;
    const fs::path p(exe);
    if (exe.empty() || !p.is_absolute()) return false;
    const fs::path bin = p.parent_path();
    std::error_code ec;
    return bin.filename() == "bin" &&
           fs::is_regular_file(bin.parent_path() / "share" / "applications" / "zelmoran.desktop",
                               ec);
}

}  // namespace app
