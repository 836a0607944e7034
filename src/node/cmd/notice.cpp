#include "node/cmd/notice.h"

#include "base/text.h"

namespace node {
namespace {

// The viewer's part of a decoded host line.
Notice noticeOf(StateMsg m) {
    Notice n;
    n.T = std::move(m.T);
    n.V = m.V;
    n.M = m.M;
    n.S = std::move(m.S);
    n.On = m.On;
    n.Error = std::move(m.Error);
    n.Blocked = m.Blocked;
    n.N = m.N;
    n.F = std::move(m.F);
    n.Name = std::move(m.Name);
    n.Num = m.Num;
    n.What = std::move(m.What);
    n.By = std::move(m.By);
    n.ClipIn = m.ClipIn;
    n.O = std::move(m.O);
    n.To = std::move(m.To);
    n.I = std::move(m.I);
    return n;
}

}  // namespace

std::optional<Notice> DecodeNotice(std::string_view line) {
    const std::string t = base::TrimSpace(line);
    if (t.empty()) return std::nullopt;
    auto m = DecodeStateMsg(t);
    if (!m) return std::nullopt;
    return noticeOf(std::move(*m));
}

}  // namespace node
