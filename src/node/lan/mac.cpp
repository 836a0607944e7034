/*
 * Finds the hardware address of a LAN neighbour by provoking the kernel into resolving it and then
 * polling the neighbour table. lookupMAC sends an empty datagram and rereads the table until
 * parseARP finds a usable entry or the deadline passes. parseARP splits lines into columns, picks
 * out the address with a pattern, pads it and decodes it to six bytes. Nothing is cached: each
 * look reads the table afresh.
 */
#include "node/lan/mac.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
// libstdc++ 12's regex trips a false -Wmaybe-uninitialized in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/format.h"
#include "base/net.h"

namespace node {

namespace {

const std::regex& macPattern() {
    // Compiled once, on first use. It accepts one-digit groups, which parseMAC does not, so a
    // match goes through padMAC first.
    static const std::regex re(R"(\b([0-9a-f]{1,2}:){5}[0-9a-f]{1,2}\b)",
                               std::regex::icase | std::regex::ECMAScript);
    return re;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) break;
        auto end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        pos = end;
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

base::Result<base::Bytes> parseMAC(std::string_view text) {
    base::Bytes out;
    std::size_t pos = 0;
    // The <= lets a trailing colon count as an empty last group: for "aa:" pos reaches 3, the part
    // is empty and the text is rejected. Without it the colon would pass unnoticed.
    while (pos <= text.size()) {
        auto end = text.find(':', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(pos, end - pos);
        if (part.size() != 2 || hexDigit(part[0]) < 0 || hexDigit(part[1]) < 0) {
            return base::Fail(base::Errorf("address %s: invalid MAC address", std::string(text)));
        }
        // Two hex digits make one byte: "1f" is 1 * 16 + 15 = 31.
        out.push_back(static_cast<std::uint8_t>(hexDigit(part[0]) * 16 + hexDigit(part[1])));
        pos = end + 1;
    }
    if (out.size() != 6) {
        return base::Fail(base::Errorf("address %s: invalid MAC address", std::string(text)));
    }
    return out;
}

std::string readTable(const std::string& path) {
    // Read to the end of the stream, since files under /proc do not report a useful size. A file
    // that cannot be opened gives empty text, which parseARP reports as an address not found.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string padMAC(std::string_view mac) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto end = mac.find(':', pos);
        const std::string_view part =
            mac.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // "a:1b" becomes "0a:1b"; empty groups and longer ones pass through unchanged, left for
        // parseMAC to reject.
        if (part.size() == 1) out += '0';
        out += part;
        if (end == std::string_view::npos) break;
        out += ':';
        pos = end + 1;
    }
    return out;
}

base::Result<base::Bytes> parseARP(std::string_view table, std::string_view ip) {
    std::size_t pos = 0;
    while (pos < table.size()) {
        auto end = table.find('\n', pos);
        if (end == std::string_view::npos) end = table.size();
        const std::string_view line = table.substr(pos, end - pos);
        pos = end + 1;
        const auto f = fields(line);
        // IP address, HW type, Flags, HW address, Mask, Device. Flags 0x0 is
        // an entry still being resolved (or one that failed): no address yet.
        if (f.size() < 4 || f[0] != ip || f[2] == "0x0") continue;
        const std::string hw(f[3]);
        std::smatch m;
        if (!std::regex_search(hw, m, macPattern())) continue;
        auto mac = parseMAC(padMAC(m.str(0)));
        // An all-zero address names no card, so the search goes on to later lines for the same ip.
        if (mac && *mac == base::Bytes(6, 0)) continue;
        return mac;
    }
    return base::Fail(base::Errorf("адрес %s в таблице соответствий не найден", std::string(ip)));
}

base::Result<base::Bytes> lookupMAC(const std::string& ip, const MACLookupOptions& o) {
    if (ip.empty()) return base::Fail(base::Error("нет адреса"));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    // inet_pton takes only a dotted IPv4 literal, so a host name fails here and no name lookup
    // takes place.
    if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) {
        return base::Fail(base::Errorf("адрес %q не IPv4: MAC-адрес узнаётся только по нему", ip));
    }
    // Any datagram makes the kernel resolve the neighbour; its fate does not matter.
    {
        base::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.valid()) {
            (void)::sendto(fd.get(), "", 0, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
        }
    }
    const auto deadline = base::After(o.Wait);
    for (;;) {
        auto mac = parseARP(readTable(o.Table), ip);
        // The table is read before the clock is checked, so there is at least one look even with a
        // zero Wait, and the last look falls at or after the deadline. The error returned then is
        // that of the last look.
        if (mac || base::Clock::now() >= deadline) return mac;
        std::this_thread::sleep_for(o.Every);
    }
}

}  // namespace node
