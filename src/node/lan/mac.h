// The network-card address behind an IPv4 address on the LAN, read from the
// kernel's neighbour table.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"

namespace node {

struct MACLookupOptions {
    std::string Table = "/proc/net/arp";
    std::chrono::milliseconds Every{20};  // between looks at the table
    std::chrono::milliseconds Wait{300};  // how long the neighbour may take to answer
};

// Sends one UDP datagram to port 9 of ip, so that the kernel resolves the
// neighbour, then reads the table until the entry appears or the wait ends.
// Only a literal IPv4 address is accepted: it is never handed to a command.
base::Result<base::Bytes> lookupMAC(const std::string& ip, const MACLookupOptions& o = {});

// Finds ip's entry in the text of the neighbour table: the first line whose
// first column is exactly ip and whose hardware address is complete.
base::Result<base::Bytes> parseARP(std::string_view table, std::string_view ip);

// "a:b:c:d:e:f" with every one-digit group padded to two digits.
std::string padMAC(std::string_view mac);

}  // namespace node
