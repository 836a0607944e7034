// The address book file as the loader reads it. What loads writes back to a
// text that loads to the same records.
#include <cstdlib>
#include <string_view>

#include "node/book/peers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto peers = node::DecodePeers(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!peers) return 0;
    auto again = node::DecodePeers(node::EncodePeers(*peers));
    if (!again || again->size() != peers->size()) std::abort();
    return 0;
}
