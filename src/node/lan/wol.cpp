/*
 * Builds a magic packet and sends it to the limited broadcast address and to the directed
 * broadcast address of each suitable local network. Wake checks the hardware address first, then
 * tries the destinations in turn, passing one counter through all the sends. A failed destination
 * does not stop the rest; the counter alone decides whether the call succeeded.
 */
#include "node/lan/wol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

#include "base/fd.h"
#include "base/format.h"
#include "proto/discover.h"

namespace node {

namespace {

// Leading one bits of a contiguous mask; 0 for a non-contiguous one.
int prefixLength(std::uint32_t mask) {
    const int ones = std::countl_one(mask);
    return ones == 32 || (mask << ones) == 0 ? ones : 0;
}

// Adds each complete send to written. The status keeps the last failure even when the other copy
// went out, so the caller judges success by written.
base::Status sendTwice(const std::string& host, int port, const base::Bytes& packet, int& written) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        return base::Fail(base::Error("адрес " + host + " не IPv4"));
    }
    base::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return base::Fail(base::SysError(errno, "socket"));
    // Linux refuses a broadcast destination with EACCES unless this option is set, and it must be
    // set before connect.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return base::Fail(base::SysError(errno, "dial udp " + host));
    }
    base::Status last;
    for (int i = 0; i < 2; ++i) {
        if (::send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(packet.size())) {
            ++written;
        } else {
            last = base::Fail(base::SysError(errno, "write udp " + host));
        }
    }
    return last;
}

}  // namespace

base::Result<base::Bytes> magicPacket(const base::Bytes& mac) {
    if (mac.size() != 6) {
        return base::Fail(base::Errorf("адрес должен быть из шести байт, а не из %d", mac.size()));
    }
    base::Bytes p(6, 0xFF);
    for (int i = 0; i < 16; ++i)
        p.insert(p.end(), mac.begin(), mac.end());
    return p;
}

std::vector<std::string> broadcastAddresses() {
    std::vector<std::string> out;
    for (const proto::Ipv4Net& n : proto::Ipv4Nets()) {
        // Networks of /31 and /32 have no broadcast address of their own.
        if (n.PointToPoint || prefixLength(n.Mask) >= 31) continue;
        out.push_back(n.Broadcast());
    }
    return out;
}

base::Status Wake(const base::Bytes& mac, int port) {
    auto packet = magicPacket(mac);
    if (!packet) return base::Fail(packet.error());
    std::vector<std::string> dests{"255.255.255.255"};
    for (std::string& b : broadcastAddresses())
        dests.push_back(std::move(b));
    int written = 0;
    base::Error last;
    for (const std::string& d : dests) {
        if (auto st = sendTwice(d, port, *packet, written); !st) last = st.error();
    }
    // One datagram handed to the kernel is enough for success; it does not mean that the sleeping
    // computer received it.
    if (written == 0) return base::Fail(base::Errorf("пакет никуда не ушёл: %w", last));
    return {};
}

}  // namespace node
