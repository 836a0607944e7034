/*
 * Fingerprints clipboard images, remembers the fingerprint of the one placed last, and turns the
 * megabyte setting into a byte limit. Note and IsOurs share one string under a lock, and both
 * sides of that comparison must come from ClipFingerprint. The skip message takes its limit from
 * ClipImageLimitBytes, where 0 means off.
 */
#include "node/clip/imagerules.h"

#include <openssl/evp.h>

#include <limits>

#include "base/log.h"
#include "node/humansize.h"

namespace node {

void PlacedImage::Note(const std::vector<std::uint8_t>& png) {
    std::string fp;
    // Hashed before the lock is taken, so IsOurs does not wait for it. Empty png clears the note.
    if (!png.empty()) fp = ClipFingerprint({reinterpret_cast<const char*>(png.data()), png.size()});
    std::lock_guard lock(mu_);
    fp_ = std::move(fp);
}

bool PlacedImage::IsOurs(std::string_view fp) const {
    // fp_ is empty until something is noted, so an empty fp would otherwise match it.
    if (fp.empty()) return false;
    std::lock_guard lock(mu_);
    return fp == fp_;
}

std::string ClipFingerprint(std::string_view bytes) {
    if (bytes.empty()) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0x4f gives "4f".
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    return out;
}

std::int64_t ClipImageLimitBytes(SharedEnv& env) {
    const std::int64_t mb = env.Settings.Get().ClipImageMaxMB;
    if (mb < 0) return 0;
    // An unset 0 means 24 MiB, while a negative setting turns images off.
    if (mb == 0) return 25165824;
    constexpr std::int64_t kMiB = 1048576;
    // Checked by division, since the product itself could overflow.
    if (mb > std::numeric_limits<std::int64_t>::max() / kMiB) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return mb * kMiB;
}

void NoteClipImageSkipped(SharedEnv& env, std::int64_t size, std::string_view reason) {
    const std::int64_t limit = ClipImageLimitBytes(env);
    if (limit == 0) {
        std::string what = "картинку";
        if (size > 0) what += " (" + HumanSize(env.Translate, size) + ")";
        base::Logf(
            "Буфер обмена: %s не передаём — передача картинок выключена (clip_image_max_mb в "
            "настройках, %s)",
            what, reason);
        return;
    }
    base::Logf("Буфер обмена: картинка %s больше разрешённых %s — не передаём (%s)",
               HumanSize(env.Translate, size), HumanSize(env.Translate, limit), reason);
}

}  // namespace node
