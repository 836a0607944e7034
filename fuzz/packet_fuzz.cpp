// Screen stream packet bodies as a viewer parses them. A parsed packet's data
// lies inside the body, only pictures with data are acknowledged, and packing
// the parsed fields again gives the body back.
#include <algorithm>
#include <cstdlib>
#include <span>

#include "node/screen/frame.h"

namespace {

base::Bytes Alloc(std::size_t n) {
    return base::Bytes(n, 0xA5);
}

void Same(const base::Bytes& packet, std::span<const std::uint8_t> body, std::size_t n) {
    if (packet.size() < 4 + n || body.size() < n) std::abort();
    if (!std::equal(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n),
                    packet.begin() + 4)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> body(data, size);
    const auto p = node::ParsePacket(body);
    if (!p) return 0;
    if (!p->Data.empty() &&
        (p->Data.data() < data || p->Data.data() + p->Data.size() > data + size)) {
        std::abort();
    }
    if (node::Ackable(*p) != (p->Type <= node::kPacketH264 && !p->Data.empty())) std::abort();
    switch (p->Type) {
        case node::kPacketWhole:
            Same(node::PackJPEG(Alloc, p->Data, -1, 0), body, size);
            break;
        case node::kPacketPart:
            Same(node::PackJPEG(Alloc, p->Data, p->X, p->Y), body, size);
            break;
        case node::kPacketH264:
            if ((body[1] & ~1) == 0) Same(node::PackH264(Alloc, p->Data, p->Key), body, size);
            break;
        case node::kPacketCursor:
            Same(node::PackCursor(Alloc, p->Cursor), body, 3);
            break;
        case node::kPacketCursorPos:
            Same(node::PackCursorPos(Alloc, p->X, p->Y), body, 9);
            break;
        default:
            std::abort();
    }
    return 0;
}
