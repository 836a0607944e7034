/*
 * Plays the viewer's side of a screen stream in tests. Header must succeed first, as it sets the
 * picture size and the canvas; Next then reads one packet at a time, acknowledges it where asked,
 * and paints JPEG or decoded H.264 pictures onto canvas_, an RGBA image. last_ keeps the rectangle
 * painted most recently, and counters record what arrived. The free functions compare such a
 * canvas with the expected picture and return one number for a test to judge.
 */
#include "support/screenviewer.h"

#include <turbojpeg.h>

#include "base/format.h"
#include "node/screen/streamclient.h"
#include "vcodec/nv12.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace screentest {

ScreenViewer::ScreenViewer(base::Conn& conn) : conn_(conn), reader_(conn, node::StreamHdrLines()) {}

ScreenViewer::~ScreenViewer() {
    if (tj_ != nullptr) tjDestroy(tj_);
}

base::Status ScreenViewer::Request(std::string_view line) {
    return base::WriteText(conn_, std::string(line) + "\n");
}

base::Result<base::Json> ScreenViewer::Header(std::chrono::nanoseconds limit) {
    conn_.SetReadDeadline(base::After(limit));
    auto line = reader_.Next();
    if (!line) return base::Fail(line.error());
    auto j = base::ParseJson(*line);
    if (!j) return base::Fail(j.error());
    // The same line is decoded twice: the typed header stays in hdr_ for later packets, while the
    // caller gets the plain JSON to examine its fields.
    auto hdr = node::DecodeStreamHdr(*line);
    if (!hdr) return base::Fail(hdr.error());
    hdr_ = std::move(*hdr);
    w_ = static_cast<int>(hdr_.W);
    h_ = static_cast<int>(hdr_.H);
    // Four bytes a pixel, all zero until something is painted: 1920x1080 takes 8294400 bytes.
    canvas_.assign(static_cast<std::size_t>(w_) * h_ * 4, 0);
    return j;
}

base::Result<ScreenViewer::Packet> ScreenViewer::Next(std::chrono::nanoseconds limit) {
    conn_.SetReadDeadline(base::After(limit));
    Packet p;
    if (auto st = node::ReadPacket(reader_, p.body); !st) return base::Fail(st.error());
    p.len = static_cast<std::uint32_t>(p.body.size());
    // An empty body is a heartbeat. It is returned as a packet with len 0 and not as an error, so
    // callers must look at len before type.
    if (p.len == 0) {
        ++heartbeats;
        return p;
    }
    auto parsed = node::ParsePacket(p.body);
    if (!parsed) return base::Fail("пакет не разобран");
    p.type = parsed->Type;
    p.x = parsed->X;
    p.y = parsed->Y;
    p.cursor = parsed->Cursor;
    p.key = parsed->Key;
    p.dataLen = parsed->Data.size();
    // The acknowledgement goes out before the picture is painted, so a picture that fails to
    // decode has been acknowledged all the same. A test can clear acking to act as a viewer that
    // does not answer.
    if (hdr_.Ack && acking && node::Ackable(*parsed)) {
        const std::uint8_t one = node::kAckByte;
        if (auto st = conn_.Write({&one, 1}); !st) return base::Fail(st.error());
    }
    if (p.type == node::kPacketWhole || p.type == node::kPacketPart) {
        // A whole picture starts at the corner whatever position its packet carries; only a part
        // uses its own x and y.
        const int x = p.type == node::kPacketWhole ? 0 : p.x;
        const int y = p.type == node::kPacketWhole ? 0 : p.y;
        if (auto st = draw(parsed->Data, x, y); !st) return base::Fail(st.error());
        ++pictures;
        if (p.type == node::kPacketWhole) ++wholes;
    } else if (p.type == node::kPacketH264) {
        ++h264;
        if (p.key) ++h264Keys;
        if (decodeH264) {
            if (auto st = decode(parsed->Data); !st) return base::Fail(st.error());
        }
    }
    return p;
}

base::Result<ScreenViewer::Packet> ScreenViewer::NextOf(std::uint8_t type,
                                                        std::chrono::nanoseconds limit) {
    // One end time covers the whole search. Each Next gets just what is left, so heartbeats and
    // packets of other types cannot stretch the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return base::Fail("не дождались пакета");
        auto p = Next(left);
        if (!p) return p;
        if (p->len != 0 && p->type == type) return p;
    }
}

base::Status ScreenViewer::decode(std::span<const std::uint8_t> unit) {
    // Made on first use, when the header has given the size, and kept between units because later
    // H.264 frames build on earlier ones.
    if (!dec_) dec_ = vcodec::NewDecoder(w_, h_);
    auto f = dec_->Decode(unit);
    if (!f) return base::Fail(base::Errorf("H.264 не раскрылся: %w", f.error()));
    if ((*f)->Empty()) return {};  // nothing to show for this unit yet
    if ((*f)->W != w_ || (*f)->H != h_) {
        return base::Fail(base::Errorf("H.264: кадр %dx%d вместо %dx%d", (*f)->W, (*f)->H, w_, h_));
    }
    if (auto st = vcodec::nv12ToRGB(**f, canvas_, 0, 2); !st) return st;
    // A decoded frame replaces the full canvas, so the painted rectangle is all of it.
    last_ = {0, 0, w_, h_};
    ++pictures;
    return {};
}

base::Status ScreenViewer::draw(std::span<const std::uint8_t> jpeg, int x, int y) {
    if (tj_ == nullptr) tj_ = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(tj_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &jw, &jh,
                            &sub, &cs) != 0) {
        return base::Fail(std::string("JPEG не читается: ") + tjGetErrorStr2(tj_));
    }
    // The size comes from the JPEG itself, so this has to precede decompression, which writes
    // straight into the canvas. On a canvas 1920 wide, a piece 32 wide at x 1900 would end at 1932
    // and is refused.
    if (x < 0 || y < 0 || x + jw > w_ || y + jh > h_) return base::Fail("кусок вне картинки");
    // The piece is decoded in place. With a canvas 100 wide, x 10 and y 2 start at byte (2 * 100 +
    // 10) * 4 = 840, and the row step of w_ * 4 leaves the pixels beside the piece untouched.
    std::uint8_t* dst = canvas_.data() + (static_cast<std::size_t>(y) * w_ + x) * 4;
    if (tjDecompress2(tj_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), dst, jw, w_ * 4,
                      jh, TJPF_RGBA, TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0) {
        return base::Fail(std::string("JPEG не раскрылся: ") + tjGetErrorStr2(tj_));
    }
    last_ = {x, y, x + jw, y + jh};
    return {};
}

int MaxDiff(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& bgra, int w,
            node::Rect r) {
    // Bytes up to the last pixel of the rectangle: width 100, Bottom 50 and Right 80 need (49 *
    // 100 + 80) * 4 = 19920.
    const std::size_t need = (static_cast<std::size_t>(r.Bottom - 1) * w + r.Right) * 4;
    // Two bytes differ by 255 at most, so 1000 marks pictures that cannot be compared and fails
    // any sensible limit.
    if (r.Empty() || r.Right > w || rgba.size() < need || bgra.size() < need) return 1000;
    int worst = 0;
    for (int y = r.Top; y < r.Bottom; ++y) {
        for (int x = r.Left; x < r.Right; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            // Red and blue swap places between the two layouts, so byte 0 is held against byte 2.
            // Alpha is ignored.
            const int d =
                std::max({std::abs(rgba[i] - bgra[i + 2]), std::abs(rgba[i + 1] - bgra[i + 1]),
                          std::abs(rgba[i + 2] - bgra[i])});
            worst = std::max(worst, d);
        }
    }
    return worst;
}

double PSNR(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& bgra, int w,
            node::Rect r) {
    const std::size_t need = (static_cast<std::size_t>(r.Bottom - 1) * w + r.Right) * 4;
    // Zero stands for pictures that cannot be compared, since a higher result means a closer
    // match.
    if (r.Empty() || r.Right > w || rgba.size() < need || bgra.size() < need) return 0;
    double sum = 0;
    for (int y = r.Top; y < r.Bottom; ++y) {
        for (int x = r.Left; x < r.Right; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const double d = rgba[i + c] - bgra[i + 2 - c];
                sum += d * d;
            }
        }
    }
    const double mse = sum / (3.0 * r.Width() * r.Height());
    // Equal pictures would divide by zero, so they get 100. For scale, a mean square error of
    // 65.025 gives 30 dB.
    if (mse == 0) return 100;
    return 10 * std::log10(255.0 * 255.0 / mse);
}

int MaxDiffAwayFromEdges(const std::vector<std::uint8_t>& got,
                         const std::vector<std::uint8_t>& want, int w, int h) {
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (w <= 0 || h <= 0 || got.size() != size || want.size() != size) return 1000;
    const auto px = [&](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(want.begin() + a, want.begin() + a + 3, want.begin() + b);
    };
    // Stays 0 if no pixel qualifies, as in a picture under 5 pixels wide or high.
    int worst = 0;
    for (int y = 2; y < h - 2; ++y) {
        for (int x = 2; x < w - 2; ++x) {
            const std::size_t i = px(x, y);
            // Compression smears colour across edges, so a pixel counts only if the wanted picture
            // has the same colour two steps away on all four sides. With a vertical edge where a
            // new colour starts at x 10, columns 8 to 11 are skipped.
            if (!same(i, px(x - 2, y)) || !same(i, px(x + 2, y)) || !same(i, px(x, y - 2)) ||
                !same(i, px(x, y + 2))) {
                continue;
            }
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got[i + c] - want[i + c]));
        }
    }
    return worst;
}

}  // namespace screentest
