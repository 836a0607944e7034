// The sound protocol's lines: a header or hello that decodes encodes and
// decodes to itself, and the header check never throws.
#include <cstdlib>
#include <string_view>

#include "node/sound/proto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto h = node::DecodeAudioHdr(line)) {
        (void)node::checkAudioFormat(*h);
        auto again = node::DecodeAudioHdr(node::EncodeAudioHdr(*h));
        if (!again || !(*again == *h)) std::abort();
    }
    if (auto h = node::DecodeAudioHello(line)) {
        auto again = node::DecodeAudioHello(node::EncodeAudioHello(*h));
        if (!again || again->Codecs != h->Codecs) std::abort();
    }
    return 0;
}
