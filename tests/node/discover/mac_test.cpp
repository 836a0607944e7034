/*
 * Checks how a neighbour's hardware address is found from its IPv4 address. parseARP picks a line
 * from the text of an ARP table, padMAC evens out groups written with one digit, and lookupMAC
 * validates the address, reads the table from a file and waits for an entry to appear. The table
 * path is an option, so the tests read a file of their own instead of the system's.
 */
#include "node/lan/mac.h"

#include <gtest/gtest.h>

#include "node/book/peers.h"
#include "support/tempdir.h"

namespace {

// The columns follow Linux's /proc/net/arp. The line for .70 stands before those for .7 on
// purpose: a search by prefix would stop there and return aa:aa:aa:aa:aa:aa. The second .7 line,
// on eth1, shows that the first usable one wins.
const char* const kTable =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.70     0x1         0x2         aa:aa:aa:aa:aa:aa     *        eth0\n"
    "192.168.1.8      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.9      0x1         0x2         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.10     0x1         0x0         11:22:33:44:55:66     *        eth0\n"
    "192.168.1.7      0x1         0x2         0:1b:63:4:a:ff        *        eth0\n"
    "192.168.1.7      0x1         0x2         bb:bb:bb:bb:bb:bb     *        eth1\n"
    "192.168.1.11     0x1         0x2         DE:AD:BE:EF:00:0A     *        wlan0\n"
    "192.168.1.12     0x1         0x2         de:ad:be:ef:00        *        wlan0\n";

// An entry counts only with non-zero flags and a complete, non-zero hardware address. The last two
// rows look for a mere prefix of an address and for the first word of the heading; neither may
// match.
TEST(ParseARP, Table) {
    struct Case {
        const char* ip;
        const char* want;  // "" for not found
    } cases[] = {
        {"192.168.1.7", "00:1b:63:04:0a:ff"},  // the first line for the address; not .70
        {"192.168.1.70", "aa:aa:aa:aa:aa:aa"},
        {"192.168.1.11", "de:ad:be:ef:00:0a"},  // upper case accepted
        {"192.168.1.8", ""},                    // incomplete
        {"192.168.1.9", ""},                    // no address yet
        {"192.168.1.10", ""},                   // flags 0x0
        {"192.168.1.12", ""},                   // five groups
        {"192.168.1", ""},
        {"IP", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        auto mac = node::parseARP(kTable, c.ip);
        // An empty want marks a row that must fail, and the error has to name the address asked
        // for.
        if (*c.want == 0) {
            ASSERT_FALSE(mac);
            EXPECT_EQ(mac.error().Message(),
                      std::string("адрес ") + c.ip + " в таблице соответствий не найден");
            continue;
        }
        ASSERT_TRUE(mac) << mac.error().Message();
        EXPECT_EQ(node::MACText(*mac), c.want);
    }
}

// Only groups of one digit gain a leading zero: 4 becomes 04 and a becomes 0a, while a full
// address comes back unchanged.
TEST(PadMAC, OneDigitGroups) {
    EXPECT_EQ(node::padMAC("0:1b:63:4:a:ff"), "00:1b:63:04:0a:ff");
    EXPECT_EQ(node::padMAC("aa:b:cc:d:ee:ff"), "aa:0b:cc:0d:ee:ff");
    EXPECT_EQ(node::padMAC("aa:bb:cc:dd:ee:ff"), "aa:bb:cc:dd:ee:ff");
}

TEST(LookupMAC, RefusesWhatIsNoIPv4Address) {
    testing_support::TempDir dir;
    // The datagram that wakes the neighbour goes to loopback only.
    testing_support::WriteFile(
        dir / "arp",
        std::string(kTable) +
            "127.0.0.9        0x1         0x2         02:00:00:00:00:09     *        lo\n");
    const node::MACLookupOptions o{.Table = dir / "arp"};
    // Two of these begin with an address the table does hold, so they show that the whole text
    // must be an address: neither a trailing space nor trailing words are cut off. "::1" is a
    // valid address, but not an IPv4 one.
    for (const char* bad : {"", "host.example", "::1", "127.0.0.9; reboot", "127.0.0.9 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(node::lookupMAC(bad, o));
    }
    // Empty text has a message of its own, apart from the one for an address that is not in the
    // table.
    EXPECT_EQ(node::lookupMAC("", o).error().Message(), "нет адреса");
    // A table that already holds the entry answers at once.
    auto mac = node::lookupMAC("127.0.0.9", o);
    ASSERT_TRUE(mac) << mac.error().Message();
    EXPECT_EQ(node::MACText(*mac), "02:00:00:00:00:09");
    // One that never holds it gives up after the wait.
    auto none = node::lookupMAC("127.0.0.10", {.Table = dir / "arp", .Wait = {}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "адрес 127.0.0.10 в таблице соответствий не найден");
}

}  // namespace
