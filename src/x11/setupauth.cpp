#include "x11/setupauth.h"

#include <X11/X.h>
#include <X11/Xauth.h>
// libXdmcp declares its DES wrapping only where it was built with it, as
// Debian's (and its libxcb) is.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace x11 {
namespace {

// libxcb's schemes, in the order it prefers them.
constexpr std::string_view kXdm = "XDM-AUTHORIZATION-1";
constexpr std::string_view kCookie = "MIT-MAGIC-COOKIE-1";

struct XauFree {
    void operator()(Xauth* a) const { XauDisposeAuth(a); }
};
using Entry = std::unique_ptr<Xauth, XauFree>;

// The best entry for the server at peer: its address is this machine's name
// for a local socket and a loopback peer, the peer's address otherwise.
Entry bestEntry(const sockaddr_storage& peer, int display) {
    unsigned short family = FamilyLocal;
    std::string address;
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    const bool v4mapped = peer.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&in6);
    if (peer.ss_family == AF_INET6 && !v4mapped) {
        if (!IN6_IS_ADDR_LOOPBACK(&in6)) {
            family = FamilyInternet6;
            address.assign(reinterpret_cast<const char*>(in6.s6_addr), sizeof in6.s6_addr);
        }
    } else if (peer.ss_family == AF_INET || v4mapped) {
        in_addr v4{};
        std::memcpy(&v4,
                    v4mapped ? static_cast<const void*>(in6.s6_addr + 12)
                             : &reinterpret_cast<const sockaddr_in&>(peer).sin_addr,
                    sizeof v4);
        if (v4.s_addr != htonl(INADDR_LOOPBACK)) {
            family = FamilyInternet;
            address.assign(reinterpret_cast<const char*>(&v4), sizeof v4);
        }
    } else if (peer.ss_family != AF_UNIX) {
        return nullptr;
    }
    if (family == FamilyLocal) {
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) != 0) return nullptr;
        address = host.data();
    }
    const std::string number = std::to_string(display);
    std::string xdm(kXdm), cookie(kCookie);
    char* kinds[] = {xdm.data(), cookie.data()};
    const int kindLengths[] = {static_cast<int>(xdm.size()), static_cast<int>(cookie.size())};
    return Entry(XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()),
                                      address.data(), static_cast<unsigned short>(number.size()),
                                      number.data(), 2, kinds, kindLengths));
}

// Offers over local sockets, which have no address of their own to wrap. A
// server refuses an offer it has seen, so each one carries another number:
// libxcb counts down from 0xffffffff, these count up and never meet its.
std::atomic<std::uint32_t> localOffers{0};

// What libxcb sends for an XDM-AUTHORIZATION-1 entry: the entry's first 8
// bytes, this end's IPv4 address and port (zeros for IPv6, which the scheme
// does not know; for a local socket a number and the process ID), and the
// time, zero-padded to 24 bytes and wrapped by DES under the entry's next 8
// bytes.
std::string xdmData(const Xauth& entry, const sockaddr_storage& self) {
    // A short entry is read as if padded with zeros.
    std::array<unsigned char, 16> key{};
    std::memcpy(key.data(), entry.data, std::min<std::size_t>(entry.data_length, key.size()));
    std::array<unsigned char, 24> plain{};
    std::size_t at = 0;
    const auto put = [&plain, &at](const void* p, std::size_t n) {
        std::memcpy(plain.data() + at, p, n);
        at += n;
    };
    put(key.data(), 8);
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(self);
    if (self.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(self);
        put(&in.sin_addr.s_addr, 4);
        put(&in.sin_port, 2);
    } else if (self.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        put(in6.sin6_addr.s6_addr + 12, 4);
        put(&in6.sin6_port, 2);
    } else if (self.ss_family == AF_INET6) {
        at += 6;
    } else {
        const std::uint32_t number = htonl(localOffers++);
        const std::uint16_t pid = htons(static_cast<std::uint16_t>(::getpid()));
        put(&number, 4);
        put(&pid, 2);
    }
    const std::uint32_t now = htonl(static_cast<std::uint32_t>(std::time(nullptr)));
    put(&now, 4);
    XdmcpWrap(plain.data(), key.data() + 8, plain.data(), static_cast<int>(plain.size()));
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

std::optional<sockaddr_storage> endOf(int fd, int (*get)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (get(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
    return a;
}

}  // namespace

std::optional<SetupAuth> AuthFor(int fd, int display) {
    const auto peer = endOf(fd, ::getpeername);
    if (!peer) return std::nullopt;
    const Entry entry = bestEntry(*peer, display);
    if (!entry) return std::nullopt;
    SetupAuth auth{std::string(entry->name, entry->name_length), ""};
    if (auth.Name == kCookie) {
        auth.Data.assign(entry->data, entry->data_length);
        return auth;
    }
    // An XDM entry, the only other scheme asked for.
    const auto self = endOf(fd, ::getsockname);
    if (!self) return std::nullopt;
    auth.Data = xdmData(*entry, *self);
    return auth;
}

}  // namespace x11
