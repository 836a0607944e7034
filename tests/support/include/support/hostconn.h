// Sessions over a command connection a test or benchmark set up itself, as
// DialEntry makes one over the connection it dialled and authenticated.
// Header only: for programs that link zm_node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/net.h"
#include "node/dial/hostconn.h"
#include "node/dial/link.h"

namespace node {

struct HostConnForTests {
    // cmd may be null for a session that never sends a command; the
    // session's command link is a new one with times and keys.
    static std::unique_ptr<HostConn> Make(LinkRoute route, std::string addr, std::string id,
                                          std::int64_t number, std::string name,
                                          std::string password, std::shared_ptr<base::Conn> cmd,
                                          LinkTimes times = DialOptions{}.Times,
                                          std::shared_ptr<proto::KeyMemory> keys = nullptr) {
        auto link = std::make_shared<Link>(times, keys);
        return std::make_unique<HostConn>(HostConn::Key{}, std::move(route), std::move(addr),
                                          std::move(id), number, std::move(name),
                                          std::move(password), std::move(cmd), times,
                                          std::move(keys), std::move(link));
    }
};

}  // namespace node
