/*
 * Decodes one JPEG per call into member pictures whose memory is kept for the next call. Decode
 * makes the handle if needed, reads the header, refuses unsuitable sizes and then branches on the
 * colour space: grey goes to one plane, YCbCr to three. Each failure returns null, and a late one
 * may already have overwritten the stored picture.
 */
#include "view/jpegdecode.h"

#include <algorithm>
#include <iterator>

#include <turbojpeg.h>

#include "node/screen/streamclient.h"

namespace view {

namespace {

// Planes are reused from picture to picture: a buffer only grows, so a
// stream of tiles settles on its largest and then allocates nothing.
void grow(std::vector<std::uint8_t>& v, std::size_t n) {
    // After a larger picture v stays longer than the current one needs, so readers must go by the
    // picture's sizes and strides, not by v.size().
    if (v.size() < n) v.resize(n);
}

}  // namespace

void JpegDecoder::TjClose::operator()(void* tj) const {
    tjDestroy(tj);
}

const Picture* JpegDecoder::Decode(std::span<const std::uint8_t> data) {
    if (data.empty()) return nullptr;
    if (!tj_) tj_.reset(tjInitDecompress());
    if (!tj_) return nullptr;
    void* const tj = tj_.get();
    int w = 0, h = 0, samp = 0, space = 0;
    if (tjDecompressHeader3(tj, data.data(), static_cast<unsigned long>(data.size()), &w, &h, &samp,
                            &space) != 0) {
        return nullptr;
    }
    // The size comes from the data itself, so it is checked before any buffer grows to it.
    if (!node::PictureSizeOK(w, h)) return nullptr;
    const auto size = static_cast<unsigned long>(data.size());
    if (space == TJCS_GRAY) {
        auto& g = std::get<GreyImage>(grey_);
        g.W = g.Stride = w;
        g.H = h;
        grow(g.Pix, static_cast<std::size_t>(w) * h);
        if (tjDecompress2(tj, data.data(), size, g.Pix.data(), w, w, h, TJPF_GRAY, 0) != 0) {
            return nullptr;
        }
        return &grey_;
    }
    if (space != TJCS_YCbCr) return nullptr;
    // Chroma subsampling: how many luma samples share one chroma sample.
    static constexpr struct {
        int samp, h, v;
    } kFactors[] = {{TJSAMP_444, 1, 1},
                    {TJSAMP_422, 2, 1},
                    {TJSAMP_420, 2, 2},
                    {TJSAMP_440, 1, 2},
                    {TJSAMP_411, 4, 1}};
    // TJSAMP_420 finds h = 2 and v = 2; a ratio outside the table is refused, since the drawing
    // needs both factors.
    const auto* f = std::find_if(std::begin(kFactors), std::end(kFactors),
                                 [samp](const auto& k) { return k.samp == samp; });
    if (f == std::end(kFactors)) return nullptr;
    auto& m = std::get<YCbCrImage>(colour_);
    m.HFactor = f->h;
    m.VFactor = f->v;
    m.W = w;
    m.H = h;
    // The library rounds planes up to whole chroma samples: a 5×3 picture in 4:2:0 gets a 6×4 luma
    // plane and 3×2 chroma planes, so YStride may exceed W.
    m.YStride = tjPlaneWidth(0, w, samp);
    m.CStride = tjPlaneWidth(1, w, samp);
    const int yh = tjPlaneHeight(0, h, samp);
    const int ch = tjPlaneHeight(1, h, samp);
    // The plane functions report an error as -1, which would turn into a huge size in the casts
    // below.
    if (m.YStride <= 0 || m.CStride <= 0 || yh <= 0 || ch <= 0) return nullptr;
    grow(m.Y, static_cast<std::size_t>(m.YStride) * yh);
    grow(m.Cb, static_cast<std::size_t>(m.CStride) * ch);
    grow(m.Cr, static_cast<std::size_t>(m.CStride) * ch);
    unsigned char* planes[3] = {m.Y.data(), m.Cb.data(), m.Cr.data()};
    int strides[3] = {m.YStride, m.CStride, m.CStride};
    if (tjDecompressToYUVPlanes(tj, data.data(), size, planes, w, strides, h, 0) != 0) {
        return nullptr;
    }
    return &colour_;
}

}  // namespace view
