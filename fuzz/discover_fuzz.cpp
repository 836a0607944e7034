// Discovery datagrams as both sides read them: the host's request check and
// the viewer's reply decoding, and the packing of what was decoded.
#include <cstdlib>
#include <string_view>

#include "node/lan/answer.h"
#include "proto/discover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view d(reinterpret_cast<const char*>(data), size);
    (void)proto::IsDiscoverRequest(d);
    auto r = proto::DecodeDiscoverReply(d);
    if (!r) return 0;
    if (r->App != proto::kDiscoverApp || r->ID.empty()) std::abort();
    auto packed = node::PackDiscoverReply(*r);
    // Whole means it fit without shortening.
    if (packed && packed->Whole && packed->Data.size() > proto::kDiscoverReplyMax) std::abort();
    return 0;
}
