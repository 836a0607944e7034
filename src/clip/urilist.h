// File lists on the X11 clipboard: "text/uri-list" (RFC 2483) and GNOME's
// "x-special/gnome-copied-files" ("copy" or "cut", then one URI a line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clip {

// The local paths of the file URLs in a URI list, in order: comments, blank
// lines, other schemes and files on other hosts are left out, and so is a
// URL whose decoded path is not absolute or holds a NUL byte.
std::vector<std::string> PathsFromUriList(std::string_view list);
// The same for GNOME's list (its first line is the action).
std::vector<std::string> PathsFromGnomeCopied(std::string_view list);

// The file URL of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string FileUri(std::string_view path);

}  // namespace clip
