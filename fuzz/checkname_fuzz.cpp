// Name rules on any bytes under both rule sets: every input gives a verdict,
// and a name that passes really keeps the rules it is judged by.
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "node/files/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    for (int rules : {node::kHereRules, node::kWindowsRules}) {
        auto bad = node::CheckName(name, rules);
        if (bad) {
            if (bad->Why.empty() || bad->Text().empty()) std::abort();
            if ((bad->Why == "char" || bad->Why == "device") && bad->What.empty()) std::abort();
            continue;
        }
        if (name.empty() || name == "." || name == ".." || !base::ValidUTF8(name)) std::abort();
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name.find('\0') != std::string::npos) {
            std::abort();
        }
        if (rules == node::kHereRules && name.size() > 255) std::abort();
        if (rules == node::kWindowsRules) {
            if (name.find_first_of("<>:\"|?*") != std::string::npos) std::abort();
            for (unsigned char c : name) {
                if (c < 0x20) std::abort();
            }
            if (name.back() == '.' || name.back() == ' ') std::abort();
        }
    }
    return 0;
}
