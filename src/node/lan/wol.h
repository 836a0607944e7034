// Wake-on-LAN: the magic packet to UDP port 9 of the limited broadcast
// address and of every directed broadcast address of this machine.
#pragma once

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/error.h"

namespace node {

// 6 bytes 0xFF, then the 6-byte address 16 times: 102 bytes.
base::Result<base::Bytes> magicPacket(const base::Bytes& mac);

// The directed broadcast address of every IPv4 address of every interface
// that is up and neither loopback nor point-to-point, except /31 and /32
// networks; empty when the interfaces cannot be listed.
std::vector<std::string> broadcastAddresses();

// Sends the packet twice to each destination. Fails before sending when the
// address is not 6 bytes, and when nothing at all could be sent.
base::Status Wake(const base::Bytes& mac, int port = 9);

}  // namespace node
