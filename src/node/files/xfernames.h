// Which names and paths a transfer may create on this computer: names sent by
// the other computer must be one plain path element, and every target of a
// download must lie strictly inside the folder it goes to. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "node/files/names.h"

namespace node {

// The error for a name that is not exactly one plain path element: "обещание
// без имени" for the empty name; "недоброе имя %q" for ".", "..", a name
// holding "/", "\" or NUL, or one that cleans to something else. None otherwise.
std::optional<base::Error> SafeClipName(std::string_view name);

// The name-rule problem of name under rules (this computer's by default).
std::optional<NameError> localNameProblem(std::string_view name, int rules = HereRules());

// For log lines on a refused name: what the name does not suit under rules,
// "для этого компьютера" or "для диска Windows".
std::string_view refusedFor(int rules);

// Whether a name received from the other computer holds U+FFFD: a host
// writes it in place of bytes its JSON could not carry, so the name is not
// the one it stands under there and asking for it would find nothing.
bool garbledName(std::string_view name);

// The verdict on one name received from the other computer: unsafe (it could
// lead out of the folder it lands in, or it is garbled and the other
// computer cannot serve it under it), or refused by this computer's name
// rules (not unsafe, with the rule's error), or none.
struct NameProblem {
    bool Unsafe = false;
    std::optional<base::Error> Err;
};
NameProblem downloadNameProblem(std::string_view name, int rules = HereRules());

// Slash-path clean-up of this computer (a backslash is an ordinary
// character here): repeated "/" collapse, "." goes, ".." takes the element
// before it, no trailing "/"; the empty path is ".".
std::string cleanLocal(std::string_view path);

// path lies strictly inside dst, judged on the cleaned texts alone (dst
// itself does not count). Links are not looked at: whoever creates the
// target must not follow them (openDirBeneath).
bool underDst(std::string_view dst, std::string_view path);

// What path adds below dst ("a/b"; "" for dst itself), for a path underDst
// accepts or dst itself.
std::string belowDst(std::string_view dst, std::string_view path);

// The local join: folder, "/", name, cleaned.
std::string joinLocal(std::string_view folder, std::string_view name);

// The join of the other computer: the name alone for an empty folder, no
// backslash added after a folder ending in one.
std::string joinRemote(std::string_view folder, std::string_view name);

}  // namespace node
