/*
 * Decides how a host is reached and whether an address is local, working only on the values passed
 * in, with no network traffic. WithLAN writes a discovery result's address and LAN flag into the
 * entry, and RemoteAddress then prefers that address to the stored one and to the relay. LanAddr
 * stands apart: it judges literal addresses by their bytes.
 */
#include "node/dial/route.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace node {

namespace {

// "[fe80::1]:80" gives "fe80::1"; a bracket never closed gives an empty host, which LanAddr
// answers with false.
std::string_view hostPart(std::string_view addr) {
    if (!addr.empty() && addr.front() == '[') {
        const auto end = addr.find(']');
        return end == std::string_view::npos ? std::string_view{} : addr.substr(1, end - 1);
    }
    const auto colon = addr.find(':');
    // One colon separates a port; more make a bare IPv6 address.
    if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
        return addr.substr(0, colon);
    }
    return addr;
}

bool localV4(const std::uint8_t* a) {
    // The mask keeps the top four bits: 172.31 passes (31 & 0xF0 is 16), 172.32 does not (32).
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           a[0] == 127 || (a[0] == 169 && a[1] == 254);
}

}  // namespace

bool LanAddr(std::string_view addr) {
    std::string host(hostPart(addr));
    // inet_pton refuses a zone, so "fe80::1%eth0" is judged as "fe80::1". Host names are not
    // resolved and end as false.
    if (const auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    if (host.empty()) return false;
    std::array<std::uint8_t, 16> a{};
    if (inet_pton(AF_INET, host.c_str(), a.data()) == 1) return localV4(a.data());
    if (inet_pton(AF_INET6, host.c_str(), a.data()) != 1) return false;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.data(), kMapped, sizeof kMapped) == 0) return localV4(a.data() + 12);
    static constexpr std::uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(a.data(), kLoop, sizeof kLoop) == 0) return true;
    return (a[0] & 0xFE) == 0xFC ||                  // unique local fc00::/7
           (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);  // link-local fe80::/10
}

Route RemoteAddress(const ListEntry& e, std::string_view relay) {
    if (e.OnLAN && !e.Addr.empty()) return {e.Addr, false, "по локальной сети"};
    if (!e.Peer.Addr.empty()) return {e.Peer.Addr, false, "по прежнему адресу"};
    if ((!e.Peer.ID.empty() || e.Peer.Number != 0) && !relay.empty()) {
        return {"", true, "через посредника"};
    }
    return {};
}

ListEntry WithLAN(const std::optional<std::vector<proto::Discovered>>& found, ListEntry e) {
    // An address already in the entry counts as on the LAN even when no discovery ran.
    if (!e.Addr.empty()) e.OnLAN = true;
    if (found) {
        for (const proto::Discovered& d : *found) {
            // An empty ID or a zero number means unknown, so two unknowns never match each other.
            const bool byID = !e.Peer.ID.empty() && e.Peer.ID == d.ID;
            const bool byNumber = e.Peer.Number != 0 && e.Peer.Number == d.Num;
            const bool byAddr = !e.Addr.empty() && e.Addr == d.Addr;
            if (!byID && !byNumber && !byAddr) continue;
            if (byNumber && !byID && !byAddr) {
                // A number is easy to claim: a different ID contradicts the
                // one we know, and a computer known only by its number is
                // trusted on the LAN only when a password guards it.
                if (!e.Peer.ID.empty() && !d.ID.empty() && d.ID != e.Peer.ID) continue;
                if (e.Peer.ID.empty() && !d.Auth) continue;
            }
            e.OnLAN = true;
            e.Addr = d.Addr;
            e.Auth = d.Auth;
            if (e.Peer.ID.empty() && byNumber && !d.ID.empty()) {
                e.Peer.ID = d.ID;
                e.ByNumber = true;
            }
            if (e.Peer.Number == 0) e.Peer.Number = d.Num;
            if (!d.Name.empty()) e.Peer.Name = d.Name;
            break;
        }
        // Set even when nothing matched or the list was empty.
        e.Checked = true;
    }
    return e;
}

}  // namespace node
