/*
 * Works on path text alone and never asks the file system. cleanLocal is the base: underDst and
 * belowDst both compare paths cleaned by it, so they agree on what lies below a destination.
 * Remote paths are joined with a backslash and left uncleaned.
 */
#include "node/files/xfernames.h"

#include <vector>

#include "base/format.h"

namespace node {

// "a/./b/../c//" becomes "a/c". A ".." with nothing left to cancel is kept in a relative path
// ("../x") and dropped in an absolute one ("/../x" gives "/x"). The result is never empty, which
// lets underDst call front() on it.
std::string cleanLocal(std::string_view path) {
    if (path.empty()) return ".";
    const bool abs = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const auto slash = path.find('/', pos);
        const std::string_view part =
            path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
        pos = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!abs) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = abs ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::optional<base::Error> SafeClipName(std::string_view name) {
    if (name.empty()) return base::Error("обещание без имени");
    // A NUL would cut the path short in every system call.
    const bool plain = name != "." && name != ".." && name.find('/') == std::string_view::npos &&
                       name.find('\0') == std::string_view::npos &&
                       name.find('\\') == std::string_view::npos && cleanLocal(name) == name;
    if (plain) return std::nullopt;
    return base::Error(base::Format("недоброе имя %q", name));
}

std::optional<NameError> localNameProblem(std::string_view name, int rules) {
    return CheckName(name, rules);
}

std::string_view refusedFor(int rules) {
    return rules == kHereRules ? "для этого компьютера" : "для диска Windows";
}

bool garbledName(std::string_view name) {
    return name.find("\uFFFD") != std::string_view::npos;
}

// The flag is false only for a problem that depends on rules; the others hold under any rules. The
// garbled check comes before the rules, so such a name gets its own explanation.
NameProblem downloadNameProblem(std::string_view name, int rules) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos) {
        return {true, SafeClipName(name)};
    }
    if (garbledName(name)) {
        return {true, base::Error(base::Format(
                          "имя %q пришло искажённым: U+FFFD на месте байтов не из UTF-8, под "
                          "ним тот компьютер ничего не отдаст",
                          name))};
    }
    if (auto p = localNameProblem(name, rules)) return {false, p->Err()};
    // With separators and dot names gone, only a NUL can still fail here.
    if (auto e = SafeClipName(name)) return {true, *e};
    return {};
}

// The destination itself does not count as under it. For dst "/a/b", "/a/b/../c" cleans to "/a/c"
// and fails, and "/a/bc" fails because a slash must follow the prefix.
bool underDst(std::string_view dst, std::string_view path) {
    const std::string d = cleanLocal(dst);
    const std::string p = cleanLocal(path);
    if ((d.front() == '/') != (p.front() == '/')) return false;
    // What p adds below d; a relative d may itself climb ("..").
    std::string_view rest = p;
    if (d == "/") {
        rest.remove_prefix(1);
    } else if (d != ".") {
        if (p.size() <= d.size() + 1 || !p.starts_with(d) || p[d.size()] != '/') return false;
        rest.remove_prefix(d.size() + 1);
    }
    // Matters for a relative dst: with ".." the path "../../x" has the right prefix but leaves
    // "../x", one folder above.
    return !rest.empty() && rest != "." && rest != ".." && !rest.starts_with("../");
}

std::string joinLocal(std::string_view folder, std::string_view name) {
    if (folder.empty()) return cleanLocal(name);
    return cleanLocal(std::string(folder) + "/" + std::string(name));
}

// Expects a path that underDst accepts, or dst itself; the cut goes by length and does not compare
// the prefix again.
std::string belowDst(std::string_view dst, std::string_view path) {
    const std::string d = cleanLocal(dst);
    const std::string p = cleanLocal(path);
    if (p == d) return {};
    if (d == "/") return p.substr(1);
    if (d == ".") return p;
    return p.substr(d.size() + 1);
}

std::string joinRemote(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    // A root such as "C:\" already ends in the separator.
    if (folder.back() == '\\') return std::string(folder) + std::string(name);
    return std::string(folder) + "\\" + std::string(name);
}

}  // namespace node
