// The video layer on bytes a host sent: the input is
// one control byte and then an Annex B stream of access units, each starting
// at an access unit delimiter (00 00 01 09). Each unit reaches the layer the
// way the stream client hands it on: its parameter sets apart, its picture
// units with 4-byte lengths, marked key when it holds an IDR slice. Bit i % 8
// of the control byte presents a picture on the surface (hide) after unit i;
// its top bit also stops the stream halfway. The layer must drain, and what
// it shows must be a picture within the size limit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vcodec/annexb.h"
#include "vcodec/decoder.h"
#include "view/videolayer.h"

namespace {

std::vector<std::size_t> cuts(vcodec::View data) {
    std::vector<std::size_t> at = {0};
    for (std::size_t i = 1; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 9) {
            at.push_back(i);
        }
    }
    at.push_back(data.size());
    return at;
}

bool holdsIDR(vcodec::View unit) {
    bool key = false;
    vcodec::eachNAL(unit, [&](vcodec::View nal) {
        key = key || vcodec::NALType(nal) == 5;
        return !key;
    });
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const vcodec::View input(data + 1, size - 1);
    const auto at = cuts(input);
    view::VideoLayer layer([] {});
    vcodec::Bytes avcc;
    std::size_t sent = 0;
    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
        const vcodec::View unit = input.subspan(at[i], at[i + 1] - at[i]);
        const auto sets = vcodec::ParameterSets(unit);
        avcc.clear();
        if (!vcodec::AVCCFrame(avcc, unit)) continue;
        if (avcc.empty()) continue;
        layer.frame(sets.SPS, sets.PPS, avcc, holdsIDR(unit));
        ++sent;
        if ((control >> (i % 8)) & 1) {
            layer.drainForTests();
            layer.hide();
        }
        if ((control & 0x80) != 0 && i == (at.size() - 1) / 2) layer.stop();
    }
    layer.drainForTests();
    const auto shown = layer.snapshotForTests();
    if (layer.visibleForTests() && !shown) std::abort();
    if (shown && (shown->W > vcodec::kMaxDecodeSide || shown->H > vcodec::kMaxDecodeSide))
        std::abort();
    const auto st = layer.statsForTests();
    if (st.Shown + st.Dropped + st.Errors > sent) std::abort();
    return 0;
}
