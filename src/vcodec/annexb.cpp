/*
 * Converts H.264 data between length-prefixed NAL units and units separated by start codes, and
 * picks the parameter sets out of an access unit. eachNAL finds the units and passes them to a
 * visitor, on which ParameterSets and annexBToAVCC are built; AVCCFrame is the latter with
 * four-byte lengths and some unit types left out. Both converters append to the caller's buffer,
 * and Rollback undoes a partial append when they fail.
 */
#include "vcodec/annexb.h"

#include "base/format.h"

namespace vcodec {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

base::Status checkPrefix(int size) {
    if (size < 1 || size > 4)
        return base::Fail(base::Errorf("длина NAL в %d байт не бывает", size));
    return {};
}

// A NAL unit does not end in a zero byte, so zeros at its end are padding or the first byte of a
// four-byte start code, which eachNAL matches only by its last three bytes.
View trimTrailingZeros(View v) {
    std::size_t n = v.size();
    while (n > 0 && v[n - 1] == 0)
        --n;
    return v.first(n);
}

// Leaves out the length the buffer had on entry unless the work is kept.
class Rollback {
  public:
    explicit Rollback(Bytes& out) : out_(out), size_(out.size()) {}
    ~Rollback() {
        if (!kept_) out_.resize(size_);
    }
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;
    void Keep() { kept_ = true; }

  private:
    Bytes& out_;
    std::size_t size_;
    bool kept_ = false;
};

}  // namespace

int NALType(View nal) {
    // -1 cannot equal a real type, since the mask below yields 0..31; 0x67, for example, gives 7.
    if (nal.empty()) return -1;
    return nal[0] & 0x1F;
}

void AppendNAL(Bytes& out, View nal) {
    if (nal.empty()) return;
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), nal.begin(), nal.end());
}

base::Status AVCCToAnnexB(Bytes& out, View avcc, int prefixSize) {
    if (auto s = checkPrefix(prefixSize); !s) return s;
    Rollback rollback(out);
    const auto prefix = static_cast<std::size_t>(prefixSize);
    std::size_t at = 0;
    while (at < avcc.size()) {
        const std::size_t left = avcc.size() - at;
        if (left < prefix) {
            return base::Fail(
                base::Errorf("обрезанная длина NAL: осталось %d байт вместо %d", left, prefixSize));
        }
        std::uint64_t length = 0;
        // The length is big-endian: 00 00 01 02 gives 258.
        for (std::size_t i = 0; i < prefix; ++i)
            length = (length << 8) | avcc[at + i];
        at += prefix;
        if (length == 0) return base::Fail("единица NAL нулевой длины");
        // Comparing with what remains, rather than adding length to at, cannot overflow, as at is
        // at most the size here.
        if (length > avcc.size() - at) {
            return base::Fail(base::Errorf("единица NAL длиной %d не помещается в остаток %d",
                                           length, avcc.size() - at));
        }
        AppendNAL(out, avcc.subspan(at, length));
        at += length;
    }
    rollback.Keep();
    return {};
}

void eachNAL(View data, const std::function<bool(View)>& visit) {
    std::size_t unitStart = 0;
    bool inUnit = false;
    std::size_t i = 0;
    // Written as a sum because size() - 3 would wrap around for data shorter than three bytes.
    while (i + 3 <= data.size()) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            // A start code cannot begin before a byte above 1 two places on.
            i += data[i + 2] > 1 ? 3 : 1;
            continue;
        }
        if (inUnit) {
            const View unit = trimTrailingZeros(data.subspan(unitStart, i - unitStart));
            if (!unit.empty() && !visit(unit)) return;
        }
        i += 3;
        unitStart = i;
        inUnit = true;
    }
    // Bytes before the first start code belong to no unit, so data without one gives no visits.
    if (!inUnit) return;
    const View last = trimTrailingZeros(data.subspan(unitStart));
    if (!last.empty()) visit(last);
}

// The sets returned are views into accessUnit and last only as long as its bytes. The first of
// each kind wins, and the walk stops once both are found.
ParamSets ParameterSets(View accessUnit) {
    ParamSets ps;
    eachNAL(accessUnit, [&ps](View nal) {
        const int type = NALType(nal);
        if (type == kSPS && ps.SPS.empty()) ps.SPS = nal;
        if (type == kPPS && ps.PPS.empty()) ps.PPS = nal;
        return ps.SPS.empty() || ps.PPS.empty();
    });
    return ps;
}

base::Status annexBToAVCC(Bytes& out, View annexB, int prefixSize,
                          const std::function<bool(int type)>& skip) {
    if (auto s = checkPrefix(prefixSize); !s) return s;
    Rollback rollback(out);
    const auto prefix = static_cast<unsigned>(prefixSize);
    // One byte allows 255, two allow 65535. The shift is done in 64 bits because four bytes shift
    // by 32.
    const std::uint64_t largest = (std::uint64_t{1} << (8 * prefix)) - 1;
    base::Status status;
    eachNAL(annexB, [&](View nal) {
        if (skip && skip(NALType(nal))) return true;
        if (nal.size() > largest) {
            // The visitor can only ask to stop, so the error travels out through status, which
            // also decides whether the appended bytes are kept.
            status = base::Fail(base::Errorf("единица NAL длиной %d не влезает в %d байт длины",
                                             nal.size(), prefixSize));
            return false;
        }
        // The highest byte goes first: a size of 0x1234 with a two-byte prefix writes 12 34. The
        // test comes before the decrement, so the unsigned i ends the loop after 0.
        for (unsigned i = prefix; i-- > 0;)
            out.push_back(static_cast<std::uint8_t>(nal.size() >> (8 * i)));
        out.insert(out.end(), nal.begin(), nal.end());
        return true;
    });
    if (status) rollback.Keep();
    return status;
}

base::Status AVCCFrame(Bytes& out, View accessUnit) {
    return annexBToAVCC(out, accessUnit, 4,
                        [](int type) { return type == kSPS || type == kPPS || type == kAUD; });
}

}  // namespace vcodec
