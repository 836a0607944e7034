/*
 * Supplies the helpers behind creating, renaming and deleting entries: a free default name, the
 * part of a name to preselect, the next selection, and the wording of a failure. They work on the
 * listing, name or error they are given and keep nothing between calls. OldServer and Reason
 * belong together: one tags its error, the other recognises the tag and builds the text again with
 * its own translator.
 */
#include "node/files/actions.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "node/files/errors.h"
#include "node/files/names.h"

namespace node {
base::Error OldServer(const Translator& translate) {
    return base::Error(Say(translate, "files.err.old",
                           "На том компьютере старая версия Zelmoran — обновите её, чтобы "
                           "удалять и переименовывать"))
        .WithTag(kOldServerTag);
}

std::string FreshFolderName(const std::vector<FileEntry>& entries, const Translator& translate) {
    const std::string base = Say(translate, "files.mkdir.default", "Новая папка");
    auto taken = [&](const std::string& name) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const FileEntry& e) { return base::EqualFold(e.Name, name); });
    };
    std::string name = base;
    // With the plain name and "(2)" both taken, i = 3 produces "(3)" and the loop stops there.
    // Numbering starts at 2 because the plain name counts as the first.
    for (int i = 2; taken(name) && i <= 9999; ++i)
        name = base::Format("%s (%d)", base, i);
    return name;
}

std::size_t StemLength(std::string_view name, bool dir) {
    std::string_view stem = name;
    if (!dir) {
        const auto dot = name.rfind('.');
        // A dot at position 0 is not an extension: ".profile" keeps its whole name, while
        // "a.tar.gz" gives "a.tar".
        if (dot != std::string_view::npos && dot > 0) stem = name.substr(0, dot);
    }
    std::size_t units = 0;
    for (std::size_t i = 0; i < stem.size();) {
        const base::Rune r = base::DecodeRune(stem, i);
        // Code points above 0xFFFF take a surrogate pair in UTF-16, so an emoji followed by ".txt"
        // gives 2, not 1 and not its 4 UTF-8 bytes.
        units += r.value > 0xFFFF ? 2 : 1;
        // The index must move even when the decoder reports size 0, or the loop would not end.
        i += r.size > 0 ? r.size : 1;
    }
    return units;
}

std::vector<std::string> PickAfterDelete(const std::vector<FileEntry>& entries,
                                         const std::vector<std::string>& deleted) {
    auto gone = [&](const std::string& n) {
        return std::find(deleted.begin(), deleted.end(), n) != deleted.end();
    };
    // Signed, so that -1 can mean that no deleted name is in the listing; the selection is then
    // empty. For entries a, b, c, d, deleting b and c picks d, and deleting c and d picks b.
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (gone(entries[i].Name)) last = static_cast<std::ptrdiff_t>(i);
    }
    if (last < 0) return {};
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < entries.size(); ++i) {
        if (!gone(entries[i].Name)) return {entries[i].Name};
    }
    for (std::ptrdiff_t i = last - 1; i >= 0; --i) {
        const auto& e = entries[static_cast<std::size_t>(i)];
        if (!gone(e.Name)) return {e.Name};
    }
    return {};
}

std::string Reason(const base::Status& st, const Translator& translate) {
    if (st) return {};
    const base::Error& err = st.error();
    // Tags are tested before codes: a name error already carries its finished text, so it is
    // returned as it stands.
    if (const base::Error* n = findTag(err, kNameErrorTag)) return n->Message();
    if (base::Is(err, kOldServerTag)) return OldServer(translate).Message();
    const std::string code = ErrCode(err);
    const base::Error* remote = findTag(err, kRemoteErrorTag);
    // For an error from the other computer, its own message is the fallback, without any text
    // wrapped around it. It is shown only when the code is none of those below.
    const std::string text = remote != nullptr ? remote->Message() : err.Message();
    if (code == "busy") return Say(translate, "files.why.busy", "занято другой программой");
    if (code == "root") return Say(translate, "files.why.root", "диск и корень не трогаем");
    if (code == "denied") return Say(translate, "files.why.denied", "нет прав");
    if (code == "exists") return Say(translate, "files.why.exists", "это имя там уже занято");
    if (code == "missing") return Say(translate, "files.why.missing", "этого там уже нет");
    return text;
}

std::string folderName(std::string_view path) {
    std::string_view p = path;
    while (!p.empty() && (p.back() == '/' || p.back() == '\\'))
        p.remove_suffix(1);
    const auto cut = p.find_last_of("/\\");
    // No separator is left for "C:\" (trimmed to "C:") or "/" (trimmed to nothing), so the
    // untrimmed path is returned. "C:\Users\" gives "Users".
    if (cut == std::string_view::npos) return std::string(path);
    return std::string(p.substr(cut + 1));
}

}  // namespace node
