// H.264 framing of bytes a peer sent: walking Annex B, converting to AVCC and
// back. Units handed out are never empty and never end in a zero byte; an
// error leaves the output as it was; a successful AVCC conversion converts
// back to the same units.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vcodec/annexb.h"

namespace {

std::vector<vcodec::Bytes> units(vcodec::View data) {
    std::vector<vcodec::Bytes> out;
    vcodec::eachNAL(data, [&out](vcodec::View nal) {
        if (nal.empty() || nal.back() == 0) std::abort();
        out.emplace_back(nal.begin(), nal.end());
        return true;
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int prefix = data[0] % 6;  // 0 and 5 reach the refusal
    const vcodec::View input(data + 1, size - 1);

    const auto all = units(input);
    const auto ps = vcodec::ParameterSets(input);
    if (!ps.SPS.empty() && vcodec::NALType(ps.SPS) != vcodec::kSPS) std::abort();
    if (!ps.PPS.empty() && vcodec::NALType(ps.PPS) != vcodec::kPPS) std::abort();

    const vcodec::Bytes seed = {0xAB};
    vcodec::Bytes avcc = seed;
    if (auto s = vcodec::annexBToAVCC(avcc, input, prefix); !s) {
        if (avcc != seed) std::abort();
    } else {
        vcodec::Bytes back;
        if (!vcodec::AVCCToAnnexB(back, vcodec::View(avcc).subspan(1), prefix)) std::abort();
        if (units(back) != all) std::abort();
    }

    vcodec::Bytes frame = seed;
    if (!vcodec::AVCCFrame(frame, input) && frame != seed) std::abort();

    vcodec::Bytes annexB = seed;
    if (!vcodec::AVCCToAnnexB(annexB, input, prefix) && annexB != seed) std::abort();
    return 0;
}
