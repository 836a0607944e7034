// Folder listings of this computer, for the file service and the local pane.
#pragma once

#include <string_view>
#include <vector>

#include "node/files/proto.h"

namespace node {

// Lists the folder at path (cleaned first) beneath roots: the empty path
// gives the roots themselves; otherwise every name in the folder, hidden
// ones too, folders first, each group by lower-cased name. A link counts by
// what it leads to when that is beneath the roots, else by itself. A folder
// that cannot be listed gives null entries and the error. Any thread.
ListReply ListDir(std::string_view path, const std::vector<FileEntry>& roots);

}  // namespace node
