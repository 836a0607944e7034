// The files window's new-folder, rename and delete actions: the texts of
// the prompt and the confirmation, the live check of a typed name, and the
// explanation of a failure. The actions themselves are the pane
// controller's (panes.h). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/files/proto.h"
#include "node/say.h"

namespace node {

// The texts of one name prompt or delete confirmation.
struct AskWords {
    std::string Title;
    std::string Label;  // the line above the field, or the question
    std::string Hint;   // the smaller text under it, or the warning
    std::string OK;     // the confirming button

    friend bool operator==(const AskWords&, const AskWords&) = default;
};

// Marks the error of a file service too old for an operation.
inline constexpr base::ErrorTag kOldServerTag{"oldserver"};
base::Error OldServer(const Translator& translate = {});

// The proposed name of a new folder: "New folder", else "New folder (2)",
// (3), ... up to 9999, the first no entry has in any letter case.
std::string FreshFolderName(const std::vector<FileEntry>& entries,
                            const Translator& translate = {});

// UTF-16 units of name to preselect: a folder's whole name; a file's name
// before its last dot, unless that dot is the first character.
std::size_t StemLength(std::string_view name, bool dir);

// The entries to select after deleting names from entries: the first one
// left after the last deleted, else the nearest one left before it.
std::vector<std::string> PickAfterDelete(const std::vector<FileEntry>& entries,
                                         const std::vector<std::string>& deleted);

// The text to show for a failed action.
std::string Reason(const base::Status& err, const Translator& translate = {});

// The last element of a path of either computer ("C:\" and "/" stay).
std::string folderName(std::string_view path);

}  // namespace node
