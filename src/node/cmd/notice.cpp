/*
 * Trims a line and hands it to DecodeStateMsg; blank lines and decode errors both come back as
 * nullopt, indistinguishable to the caller.
 */
#include "node/cmd/notice.h"

#include <string>
#include <utility>

#include "base/text.h"

namespace node {

std::optional<Notice> DecodeNotice(std::string_view line) {
    const std::string t = base::TrimSpace(line);
    if (t.empty()) return std::nullopt;
    auto m = DecodeStateMsg(t);
    if (!m) return std::nullopt;
    return std::move(*m);
}

}  // namespace node
