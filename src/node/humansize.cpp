/*
 * Picks the largest unit that n reaches and formats it through Say under that unit's own catalogue
 * key: 1536 gives 1.5 KB, and a negative count stays in bytes.
 */
#include "node/humansize.h"

#include "node/say.h"

namespace node {

std::string HumanSize(const Translator& translate, std::int64_t n) {
    constexpr std::int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    const double d = static_cast<double>(n);
    if (n >= kGB) return Say(translate, "size.gb", "%.1f ГБ", d / kGB);
    if (n >= kMB) return Say(translate, "size.mb", "%.1f МБ", d / kMB);
    if (n >= kKB) return Say(translate, "size.kb", "%.1f КБ", d / kKB);
    return Say(translate, "size.b", "%d Б", n);
}

}  // namespace node
