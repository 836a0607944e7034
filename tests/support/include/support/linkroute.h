// The route to a test host whose services all listen at one address, as its
// listener gives it ("127.0.0.1:40123"). Header only: for programs that link
// zm_node.
#pragma once

#include <string>
#include <string_view>

#include "base/net.h"
#include "node/dial/link.h"

namespace testing_support {

inline node::LinkRoute RouteTo(std::string_view addr, std::string id = {}) {
    auto hp = base::SplitHostPort(addr);
    if (!hp) return {};
    const int port = std::stoi(hp->second);
    return {.Host = hp->first, .Ports = {port, port, port, port}, .ID = std::move(id)};
}

}  // namespace testing_support
