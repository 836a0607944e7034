// Local folders of a transfer: folders of a download are made and opened one
// component at a time beneath the destination's handle, never through a
// link, so a link planted in the destination (dst/x -> /etc) fails the item
// instead of leading the copy out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace node {

// The last element of a slash path ("" for "/" and for the empty path);
// trailing slashes do not count.
std::string lastElement(std::string_view path);

// Opens (making it with create, 0755 before the umask) the folder reached
// from the folder handle dirfd through the components of rel ("a/b/c"),
// each opened with O_NOFOLLOW beneath the one before: a link on the way
// fails. An empty rel opens dirfd itself again. Components "." and ".."
// and empty ones fail.
base::Result<base::Fd> openDirBeneath(int dirfd, std::string_view rel, bool create);

}  // namespace node
