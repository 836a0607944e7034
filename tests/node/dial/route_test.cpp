/*
 * Checks how a host is reached: the relay channel and port of a service, the address to dial for a
 * list entry, and what a LAN search adds to that entry. WithLAN fills in the OnLAN and Addr fields
 * that RemoteAddress then reads, so the two tables describe consecutive steps of one path. Each
 * test walks a table and names the current row through SCOPED_TRACE, so a failure shows which row
 * broke.
 */
#include "node/dial/route.h"
#include "node/services.h"

#include <gtest/gtest.h>

namespace {

using node::ListEntry;
using node::Route;
using proto::Discovered;

TEST(RouteTest, RelayChannelAndPortOfEachService) {
    const struct {
        node::HostService service;
        std::string_view channel;
        int port;
        std::string_view listen;
    } cases[] = {{node::HostService::Cmd, "cmd", 8889, ":8889"},
                 {node::HostService::Screen, "screen", 8890, ":8890"},
                 {node::HostService::Files, "files", 8891, ":8891"},
                 {node::HostService::Audio, "audio", 8892, ":8892"}};
    // A default ServicePorts has to agree with PortOf, so both are compared with the same column.
    const node::ServicePorts ports;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(node::ChannelOf(c.service), c.channel);
        EXPECT_EQ(node::PortOf(c.service), c.port);
        EXPECT_EQ(ports[c.service], c.port);
        EXPECT_EQ(node::ListenAddr(c.service), c.listen);
    }
}

TEST(RouteTest, RemoteAddressTable) {
    struct Case {
        const char* name;
        ListEntry e;
        std::string relay;
        Route want;
    } cases[] = {
        {"LAN first",
         {.Peer = {.ID = "a", .Addr = "192.168.1.5:8889"}, .OnLAN = true, .Addr = "192.168.1.9"},
         "relay:1",
         {"192.168.1.9", false, "по локальной сети"}},
        {"last address without LAN",
         {.Peer = {.ID = "a", .Addr = "192.168.1.5"}, .Addr = "192.168.1.9"},
         "relay:1",
         {"192.168.1.5", false, "по прежнему адресу"}},
        {"LAN without address",
         {.Peer = {.ID = "a"}, .OnLAN = true},
         "relay:1",
         {"", true, "через посредника"}},
        {"IPv6 on the LAN",
         {.OnLAN = true, .Addr = "fe80::1"},
         "",
         {"fe80::1", false, "по локальной сети"}},
        {"number only", {.Peer = {.Number = 5}}, "relay:1", {"", true, "через посредника"}},
        {"no relay known", {.Peer = {.ID = "a"}}, "", {}},
        {"nothing at all", {}, "relay:1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::RemoteAddress(c.e, c.relay), c.want);
    }
}

// An entry is matched by ID, by number or by address. A number alone is accepted only from a host
// with Auth set: 111 stays unmatched, while 222 brings in the ID "guarded" and sets ByNumber. An
// ID already in the entry outranks the number, so "mine" with 333 does not become "other". A match
// by address fills in number and name but leaves the ID empty.
TEST(RouteTest, WithLANTable) {
    const std::vector<Discovered> found = {
        {.ID = "open", .Name = "open box", .Addr = "10.0.0.1", .Auth = false, .Num = 111},
        {.ID = "guarded", .Name = "", .Addr = "10.0.0.2", .Auth = true, .Num = 222},
        {.ID = "other", .Name = "other", .Addr = "10.0.0.3", .Auth = true, .Num = 333},
    };
    struct Case {
        const char* name;
        ListEntry in;
        ListEntry want;
    } cases[] = {
        {"a number without ID is not taken from a host without password",
         {.Peer = {.Number = 111}},
         {.Peer = {.Number = 111}, .Checked = true}},
        {"the same host matched by ID is",
         {.Peer = {.ID = "open"}},
         {.Peer = {.ID = "open", .Number = 111, .Name = "open box"},
          .OnLAN = true,
          .Checked = true,
          .Addr = "10.0.0.1"}},
        {"a number without ID takes the ID of a host with password",
         {.Peer = {.Number = 222, .Name = "222"}},
         {.Peer = {.ID = "guarded", .Number = 222, .Name = "222"},
          .OnLAN = true,
          .Checked = true,
          .Addr = "10.0.0.2",
          .Auth = true,
          .ByNumber = true}},
        {"a number with a different ID is rejected",
         {.Peer = {.ID = "mine", .Number = 333}},
         {.Peer = {.ID = "mine", .Number = 333}, .Checked = true}},
        {"by LAN address",
         {.Addr = "10.0.0.3"},
         {.Peer = {.ID = "", .Number = 333, .Name = "other"},
          .OnLAN = true,
          .Checked = true,
          .Addr = "10.0.0.3",
          .Auth = true}},
        {"an address nobody answers from is still on the LAN",
         {.Addr = "10.0.0.99"},
         {.OnLAN = true, .Checked = true, .Addr = "10.0.0.99"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::WithLAN(found, c.in), c.want);
    }
    // No discovery ran: nothing is checked.
    const ListEntry e{.Peer = {.Number = 222}};
    // An absent list and an empty one differ: the first returns the entry unchanged, the second
    // counts as a finished search and sets Checked.
    EXPECT_EQ(node::WithLAN(std::nullopt, e), e);
    EXPECT_TRUE(node::WithLAN(std::vector<Discovered>{}, e).Checked);
}

}  // namespace
