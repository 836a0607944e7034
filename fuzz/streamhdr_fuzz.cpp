// The host's side of a screen stream as a viewer reads it: the header line
// under a cap, then length-prefixed packets. A decoded header encodes and
// decodes to itself; a header the viewer takes has a picture size within the
// caps; every packet read lies within the cap and the bytes read are exactly
// the input's, in order.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/linereader.h"
#include "memconn.h"
#include "node/screen/frame.h"
#include "node/screen/streamclient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte: how many bytes each read hands out; the second: the
    // cap in place of the viewer's own (0 keeps it), so that small ones reach
    // the over-long path.
    const std::size_t step = data[0] == 0 ? size : data[0];
    base::LineOptions lines = node::StreamHdrLines();
    if (data[1] != 0) lines.maxLine = data[1];
    const std::size_t cap = lines.maxLine;
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    fuzz::MemConn conn(input, step);
    base::LineReader reader(conn, std::move(lines));

    auto line = reader.ReadLine();
    if (!line) return 0;
    if (line->size() > cap || line->find('\n') != std::string::npos) std::abort();
    if (auto hdr = node::DecodeStreamHdr(*line)) {
        auto again = node::DecodeStreamHdr(node::EncodeStreamHdr(*hdr));
        if (!again || !(*again == *hdr)) std::abort();
    }
    if (auto hdr = node::ViewerStreamHdr(*line)) {
        if (!node::PictureSizeOK(hdr->W, hdr->H)) std::abort();
    }

    std::size_t at = line->size() + 1;
    base::Bytes body;
    while (node::ReadPacket(reader, body)) {
        if (body.size() > node::kMaxPacketLen || at + 4 + body.size() > input.size()) std::abort();
        if (node::PacketLen(input.subspan(at).first<4>()) != body.size()) {
            std::abort();
        }
        if (!std::equal(body.begin(), body.end(),
                        input.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
            std::abort();
        }
        at += 4 + body.size();
        (void)node::ParsePacket(body);
    }
    return 0;
}
