// The address book: the computers this user has controlled or marked, kept in
// "peers.json" in the private configuration folder and rewritten in full
// after every change. A file that exists but cannot be read or parsed is
// never overwritten, because it may hold favourites, names and saved
// passwords: changes then stay in memory for the rest of the process.
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "node/book/stamp.h"

namespace node {

// A viewer window's placement; counts only when W and H are both above 0.
struct WinPlace {
    std::int64_t X = 0, Y = 0, W = 0, H = 0;
    bool Full = false;
    bool operator==(const WinPlace&) const = default;
};

struct Peer {
    std::string ID{};               // "id", the book's key
    std::int64_t Number = 0;        // "num": relay number, 0 = none
    std::string Name{};             // "name": the name the computer gives itself
    bool Fav = false;               // "fav"
    std::string Password{};         // "pw": as typed; the file is private (0600 in a 0700 folder)
    std::string Addr{};             // "addr": address of the last successful connection
    Stamp LastUsed{};               // "last": zero when never used
    std::string Alias{};            // "alias": the user's own name, trimmed
    std::string MAC{};              // "mac": lower-case hex pairs joined by ":"
    std::string Quality{};          // "quality"
    double Zoom = 0;                // "zoom"
    bool Muted = false;             // "muted"
    std::optional<WinPlace> Win{};  // "win"

    // Alias, else name, else the formatted number, else the ID.
    std::string Title() const;

    bool operator==(const Peer&) const = default;
};

// n in decimal; nine digits are grouped in threes ("123 456 789").
std::string FormatNumber(std::int64_t n);

// The file's text for these records (sorted by ID by the caller).
std::string EncodePeers(const std::vector<Peer>& peers);
// Parses a file's contents: byte-order mark and blank text allowed, null
// elements and those without an ID skipped, the later of two IDs wins.
base::Result<std::vector<Peer>> DecodePeers(std::string_view text);

// "aa:bb:cc:dd:ee:ff"
std::string MACText(const base::Bytes& mac);

// The network-card address behind an IPv4 address.
using MACLookup = std::function<base::Result<base::Bytes>(const std::string& ip)>;

class Book {
  public:
    // An empty book bound to path; an empty path never writes. Use LoadPeers.
    // lookupMAC finds the card addresses RememberMAC stores; empty: a lookup
    // that always answers an error (start-up gives the neighbour table's).
    explicit Book(std::string path, MACLookup lookupMAC = {});
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    // Changes. Each saves the whole book unless said otherwise; a failed save
    // leaves the change in memory and is not reported.
    void Remember(const std::string& id, std::int64_t number, const std::string& name,
                  const std::string& addr);
    // Looks the address up (blocking) and stores it when it changed; logs
    // the outcome.
    void RememberMAC(const std::string& id, const std::string& ip);
    void SetPassword(const std::string& id, const std::string& password);
    // No save when the three values are stored already.
    void RememberView(const std::string& id, const std::string& quality, double zoom, bool muted);
    // Ignores a placement without area; no save when it is stored already.
    void RememberWindow(const std::string& id, const WinPlace& place);
    // Seeds a new record with name and number; no save when the alias is unchanged.
    void SetAlias(const std::string& id, std::string_view alias, const std::string& name,
                  std::int64_t number);
    // Creates nothing, saves in every case.
    void SetFavourite(const std::string& id, bool fav);
    void Forget(const std::string& id);

    std::optional<Peer> Get(const std::string& id) const;
    std::optional<Peer> ByNumber(std::int64_t n) const;
    // Favourites first, then the most recently used, then by title ignoring case.
    std::vector<Peer> AllForTests() const;
    // The same list, shared: sorted once after each change and handed out
    // unchanged until the next, so readers that only look pay no copy.
    std::shared_ptr<const std::vector<Peer>> Sorted() const;

  private:
    friend std::shared_ptr<Book> LoadPeers(std::string path, MACLookup lookupMAC);
    base::Status save();
    void brokenIs(const base::Error& err, std::string_view what);
    Peer& record(const std::string& id);  // under mu
    void changed();                       // under mu, after every change of items

    mutable std::mutex mu;
    const std::string path;
    const MACLookup lookupMAC;
    std::map<std::string, Peer> items;
    std::uint64_t version = 0;                                // counts changes of items
    mutable std::shared_ptr<const std::vector<Peer>> sorted;  // items at version, or null
    std::optional<base::Error> broken;
    std::mutex saveMu;  // taken before mu, never after
};

// Never fails: a missing file is an empty book; an unreadable or unparsable
// one is logged and leaves the book refusing to save. lookupMAC as for Book.
std::shared_ptr<Book> LoadPeers(std::string path, MACLookup lookupMAC = {});

}  // namespace node
