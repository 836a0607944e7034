/*
 * Makes a connected TCP pair over a free loopback port; if any step fails, the returned pair is
 * empty.
 */
#include "support/tcppair.h"

#include <chrono>

namespace testing_support {

TcpPair ConnectLoopback() {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) return {};
    auto client = base::Dial("tcp4", (*ln)->Addr(), std::chrono::seconds(5));
    if (!client) return {};
    auto server = (*ln)->Accept();
    if (!server) return {};
    return {std::move(*client), std::move(*server)};
}

}  // namespace testing_support
