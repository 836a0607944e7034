// The viewer's way to a computer: a typed number or address turned into a
// list entry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/book/peers.h"
#include "node/book/sections.h"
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

}  // namespace app
