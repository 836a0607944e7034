/*
 * Makes offer ids and decides whether a list of offered files is acceptable. ValidateClipOffer
 * checks the count first, then each name through SafeUploadName and each size against what remains
 * of the byte limit, and stops at the first error. An empty optional means accepted.
 */
#include "node/clip/offerrules.h"

#include <sys/random.h>

#include <array>
#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "node/files/names.h"
#include "node/files/xfernames.h"
#include "node/humansize.h"

namespace node {

std::string NewClipOfferID() {
    std::array<unsigned char, 8> r{};
    // A short or failed read falls back to the wall clock in hex; otherwise the id is 16 digits
    // from 8 random bytes.
    if (::getrandom(r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return base::Format("%x", static_cast<std::uint64_t>(ns));
    }
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char c : r) {
        id += hex[c >> 4];
        id += hex[c & 15];
    }
    return id;
}

std::optional<base::Error> SafeUploadName(std::string_view name) {
    if (auto e = SafeClipName(name)) return e;
    if (name.size() > kClipNameMax) {
        return base::Error(base::Format("слишком длинное имя (%d байт)", name.size()));
    }
    const auto bad = [&] { return base::Error(base::Format("недоброе имя %q", name)); };
    if (!base::ValidUTF8(name)) return bad();
    for (const char ch : name) {
        // As a signed char, bytes of non-ASCII letters would be negative and fail the control
        // character test.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || std::string_view("<>:/\\|?*\"").find(ch) != std::string_view::npos) {
            return bad();
        }
    }
    // Windows strips trailing dots and spaces, so such a name would land as a different one.
    if (name.back() == '.' || name.back() == ' ') return bad();
    // Device names count with an extension too: "con .txt" is cut to "con ", trimmed to "con" and
    // tested as "CON".
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (IsWindowsDevice(stem)) return base::Error(base::Format("имя устройства %q", name));
    return std::nullopt;
}

std::optional<base::Error> ValidateClipOffer(const std::vector<PromisedFile>& files) {
    if (files.empty()) return base::Error("пустое предложение");
    if (files.size() > kClipOfferMaxFiles) {
        return base::Error(
            base::Format("слишком много файлов (%d, предел %d)", files.size(), kClipOfferMaxFiles));
    }
    std::int64_t left = kClipOfferMaxBytes;
    for (const PromisedFile& f : files) {
        if (auto e = SafeUploadName(f.Name)) return e;
        if (f.Size < 0) return base::Error(base::Format("%q: размер %d", f.Name, f.Size));
        // Subtracting from the remainder avoids a sum that could overflow. With a limit of 100,
        // sizes 60 and 40 pass, while 60 and 50 fail because only 40 is left.
        if (f.Size > left) {
            return base::Error(base::Format("больше %s: вставка замерла бы надолго",
                                            HumanSize({}, kClipOfferMaxBytes)));
        }
        left -= f.Size;
    }
    return std::nullopt;
}

}  // namespace node
