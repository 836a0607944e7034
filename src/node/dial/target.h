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
#include "node/say.h"
#include "proto/discover.h"

namespace node {

struct Target {
    ListEntry Entry{};
    std::string Message{};  // for the user; empty on success
    bool Ok = false;
};

// A computer number (blanks allowed, as in "123 456 789"): the book's entry
// for it, else an entry with that number. Text with "." or ":" is an
// address. Anything else fails with a text the user can act on, from the
// catalogue through translate.
Target ParseTarget(std::string_view text, const Book& book, const Translator& translate = {});

using Discoverer = std::function<std::vector<proto::Discovered>()>;

// ParseTarget, then the LAN facts merged in. A number without a LAN address
// and no results given runs discover (LAN discovery for 2 s by default).
Target ResolveTarget(std::string_view text,
                     const std::optional<std::vector<proto::Discovered>>& found, const Book& book,
                     const Discoverer& discover = {}, const Translator& translate = {});

}  // namespace node
