// The viewer's way to a computer: a typed number or address turned into a
// list entry, and the raw connection to one of its services along a route.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "node/book/peers.h"
#include "node/book/sections.h"
#include "node/link.h"
#include "proto/discover.h"

namespace app {

struct Target {
    node::ListEntry Entry{};
    std::string Message{};  // for the user; empty on success
    bool Ok = false;
};

// A computer number (blanks allowed, as in "123 456 789"): the book's entry
// for it, else an entry with that number. Text with "." or ":" is an
// address. Anything else fails with a text the user can act on.
Target parseTarget(std::string_view text, const node::Book& book);

using Discoverer = std::function<std::vector<proto::Discovered>()>;

// parseTarget, then the LAN facts merged in. A number without a LAN address
// and no results given runs discover (LAN discovery for 2 s by default).
Target resolveTarget(std::string_view text,
                     const std::optional<std::vector<proto::Discovered>>& found,
                     const node::Book& book, const Discoverer& discover = {});

struct OpenOptions {
    // Where each service listens (8889 commands, 8890 screen, 8891 files,
    // 8892 sound); a port missing here is dialled as it is.
    std::map<int, int> Ports = {{8889, 8889}, {8890, 8890}, {8891, 8891}, {8892, 8892}};
    std::chrono::nanoseconds Timeout = std::chrono::seconds(8);  // a direct dial
    std::string Relay{};  // as the settings hold it; for "relay://"
    // The link to dial through: its Stop ends the dial at once and closes
    // the connection returned. It dials with its own times (Timeout is not
    // used). None: the dial runs to its end or its time limit.
    node::Link* Link = nullptr;
};

// Opens the connection to the service at port: through the relay for
// "relay://" (the channel the port names), else a TCP dial of the route's
// host (its port, if any, is replaced), tuned. The handshake runs over the
// result. Errors of the dial come back unchanged.
base::Result<std::unique_ptr<base::Conn>> openRaw(std::string_view route, std::string_view id,
                                                  std::int64_t number, int port,
                                                  const OpenOptions& o = {});

}  // namespace app
