// The host's four services as both ends name them: the relay channel that
// carries each and the TCP port it listens on by default. Host mode, its
// listeners and the viewer's dials all read this one table.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/net.h"

namespace node {

enum class HostService { Cmd, Screen, Files, Audio };

struct ServiceEntry {
    HostService Service;
    std::string_view Channel;  // the relay's name for it
    int Port;                  // where it listens by default
};

inline constexpr std::array<ServiceEntry, 4> kServices{{
    {HostService::Cmd, "cmd", 8889},
    {HostService::Screen, "screen", 8890},
    {HostService::Files, "files", 8891},
    {HostService::Audio, "audio", 8892},
}};

static_assert([] {
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        if (kServices[i].Service != static_cast<HostService>(i)) return false;
    }
    return true;
}());

constexpr const ServiceEntry& EntryOf(HostService s) {
    return kServices[static_cast<std::size_t>(s)];
}
constexpr std::string_view ChannelOf(HostService s) {
    return EntryOf(s).Channel;
}
constexpr int PortOf(HostService s) {
    return EntryOf(s).Port;
}

// The listening address of a service on every interface: ":8889" and so on.
inline std::string ListenAddr(HostService s) {
    return base::JoinHostPort("", PortOf(s));
}

// Where each service of one host listens: the table's ports unless set
// otherwise (a host whose services run on ports of their own).
struct ServicePorts {
    int Cmd = PortOf(HostService::Cmd);
    int Screen = PortOf(HostService::Screen);
    int Files = PortOf(HostService::Files);
    int Audio = PortOf(HostService::Audio);

    constexpr int operator[](HostService s) const {
        switch (s) {
            case HostService::Cmd:
                return Cmd;
            case HostService::Screen:
                return Screen;
            case HostService::Files:
                return Files;
            case HostService::Audio:
                return Audio;
        }
        return Cmd;
    }
    bool operator==(const ServicePorts&) const = default;
};

}  // namespace node
