// What the computers list says: rows made of list entries, the status and
// own-number lines, ages, and the context menu of a row. Pure functions of
// their arguments and the current language; any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "node/book/sections.h"

namespace app {

using WallTime = std::chrono::system_clock::time_point;

// How a listed computer can be reached, from its entry's flags: the first
// that holds of OnLAN, OnRelay, Checked wins; none of them is "checking".
enum class reach : int { checking = 0, nearby = 1, online = 2, offline = 3 };

// One row of the list; the row index the window passes back addresses the
// rows last published.
struct peerRow {
    node::ListEntry Entry{};
    std::string Title{};   // the computer's title, "★ " before a favourite's
    std::string Detail{};  // number or ID · LAN address · age · password note
    std::string State{};   // the reach in words
    reach Reach = reach::checking;

    bool operator==(const peerRow&) const = default;
};

// What a row's menu entry does; separator entries have an empty title.
enum class menuAction : int {
    separator = 0,
    control = 1,
    files = 2,
    rename = 3,
    favourite = 4,
    wake = 5,
    forget = 6,
};

struct menuItem {
    menuAction Action = menuAction::separator;
    std::string Title{};

    bool operator==(const menuItem&) const = default;
};

reach reachOf(const node::ListEntry& e);

// The wall-clock instant of a book stamp.
WallTime wallTime(const node::Stamp& s);

// How long ago t was, seen at now: minutes, hours, "yesterday" and days up to
// 30 days, then the local calendar date of t in the language's own layout.
std::string agoTextForTests(WallTime t, WallTime now);

// Writes t's local date in a layout whose parts of 2 January 2006 stand for
// the parts of t: "Jan" the English month abbreviation, "2006" the year,
// "01" the two-digit month, "02" the two-digit day, "2" the day; every other
// character is copied.
std::string formatDate(std::string_view layout, WallTime t);

peerRow peerRowForTests(const node::ListEntry& e, WallTime now);

// Section 1, then section 2, into rows; a device ID already listed is not
// listed again, so a favourite keeps its place among the favourites. Entries
// without an ID are never merged. It writes over the rows already there: a
// list rebuilt at every refresh keeps its storage, and its rows the room of
// their texts.
void flattenSections(std::vector<peerRow>& rows, const std::vector<node::ListEntry>& favourites,
                     const std::vector<node::ListEntry>& others, WallTime now);

// The count line under the list, or the invitation when it is empty.
std::string statusLine(const std::vector<peerRow>& rows);

// The own-number line: the grouped number, else the device ID, else the
// note that none exists yet.
std::string mineLine(std::int64_t number, const std::string& id);

// What "copy my number" copies: the plain digits, else the device ID; none
// when neither exists.
std::optional<std::string> mineCopy(std::int64_t number, const std::string& id);

// The context menu of a row; known says whether the book holds the computer.
std::vector<menuItem> peerMenu(bool known, const peerRow& row);

// A hardware address in one of the IEEE 802 notations: pairs of hex digits
// joined by ":" or "-", or groups of four joined by "."; 6, 8 or 20 octets.
std::optional<base::Bytes> parseMAC(std::string_view s);

}  // namespace app
