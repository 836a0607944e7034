// The decoder over libavcodec's h264: low delay and slice threads only, so
// the picture of an access unit comes out of the call that sent it. The
// decoder context is built from the parameter sets (as avcC extradata) and
// rebuilt when they change, once the new sets have proved readable.
#include "vcodec/decoder.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "vcodec/avutil.h"

namespace vcodec {

namespace {

// Refuses a picture size over the limit while the decoder is still choosing
// its output format, before any picture memory for that size is allocated.
AVPixelFormat pickFormat(AVCodecContext* c, const AVPixelFormat* formats) {
    if (c->width > kMaxDecodeSide || c->height > kMaxDecodeSide) return AV_PIX_FMT_NONE;
    return Lav().avcodec_default_get_format(c, formats);
}

// avcC: version 1, profile, compatibility and level from the SPS, 4-byte
// lengths, one SPS and one PPS.
base::Result<Bytes> avcC(View sps, View pps) {
    if (sps.size() < 4 || sps.size() > 0xFFFF || pps.size() > 0xFFFF) {
        return base::Fail(
            base::Errorf("параметры последовательности не годятся: SPS %d байт, PPS %d байт",
                         sps.size(), pps.size()));
    }
    Bytes b = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    b.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(sps.size()));
    b.insert(b.end(), sps.begin(), sps.end());
    b.push_back(1);
    b.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(pps.size()));
    b.insert(b.end(), pps.begin(), pps.end());
    return b;
}

Bytes paramUnit(View sps, View pps) {
    Bytes b;
    AppendNAL(b, sps);
    AppendNAL(b, pps);
    return b;
}

base::Result<CodecContextPtr> openContext(View sps, View pps) {
    auto extra = avcC(sps, pps);
    if (!extra) return base::Fail(extra.error());
    if (auto lib = OpenLibav(); !lib) return base::Fail(lib.error());
    const AVCodec* codec = Lav().avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return base::Fail(base::Error("в libavcodec нет декодера H.264"));
    CodecContextPtr ctx(Lav().avcodec_alloc_context3(codec));
    if (!ctx) return base::Fail(base::Error("не хватило памяти под декодер"));
    // The context frees extradata itself; libav wants zeroed padding behind it.
    ctx->extradata =
        static_cast<std::uint8_t*>(Lav().av_mallocz(extra->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata == nullptr) return base::Fail(base::Error("не хватило памяти под декодер"));
    std::memcpy(ctx->extradata, extra->data(), extra->size());
    ctx->extradata_size = static_cast<int>(extra->size());
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = 0;
    ctx->max_pixels = static_cast<std::int64_t>(kMaxDecodeSide) * kMaxDecodeSide;
    ctx->get_format = pickFormat;
    if (int r = Lav().avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
        return base::Fail(base::Errorf("h264: %s", avText(r)));
    }
    // The library opens even on parameter sets it cannot read; sending them
    // once with errors made fatal finds out, so that such sets never replace
    // a decoder that works. Afterwards damage is concealed unit by unit.
    Bytes sets;
    if (auto s = annexBToAVCC(sets, paramUnit(sps, pps), 4); !s) return base::Fail(s.error());
    sets.resize(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    PacketPtr pkt(Lav().av_packet_alloc());
    if (!pkt) return base::Fail(base::Error("не хватило памяти под декодер"));
    pkt->data = sets.data();
    pkt->size = static_cast<int>(sets.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    // (As a chunk, since a unit without a picture is otherwise an error too.)
    const int recognition = ctx->err_recognition;
    const int flags2 = ctx->flags2;
    ctx->err_recognition |= AV_EF_EXPLODE;
    ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    const int checked = Lav().avcodec_send_packet(ctx.get(), pkt.get());
    ctx->err_recognition = recognition;
    ctx->flags2 = flags2;
    if (checked < 0) {
        return base::Fail(
            base::Errorf("h264: параметры последовательности не читаются: %s", avText(checked)));
    }
    return ctx;
}

class avDecoder final : public Decoder {
  public:
    avDecoder(int w, int h) {
        if (w > 0 && h > 0) out_.Pix.resize(NV12Size(w, h));
    }

    void Close() override {
        ctx_.reset();
        closed_ = true;
    }

    base::Result<const NV12Frame*> Decode(View au) override {
        // Parameter sets would otherwise build a fresh context.
        if (closed_) return base::Fail(base::Error("декодер уже закрыт"));
        const ParamSets ps = ParameterSets(au);
        if (!ps.SPS.empty() && !ps.PPS.empty() &&
            (!std::ranges::equal(ps.SPS, sps_) || !std::ranges::equal(ps.PPS, pps_))) {
            if (auto s = reopen(ps.SPS, ps.PPS); !s) return base::Fail(s.error());
        }
        if (!ctx_) return &empty_;

        avcc_.clear();
        if (auto s = AVCCFrame(avcc_, au); !s) return base::Fail(s.error());
        const std::size_t n = avcc_.size();
        if (n == 0) return &empty_;
        if (n > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
            return base::Fail(base::Errorf("кадр H.264 в %d байт слишком велик", n));
        }
        // The parser may read a little past the end; libav asks for zeroed
        // padding there.
        avcc_.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);

        Lav().av_packet_unref(pkt_.get());
        pkt_->data = avcc_.data();
        pkt_->size = static_cast<int>(n);
        pkt_->pts = frame_++;
        const int sent = Lav().avcodec_send_packet(ctx_.get(), pkt_.get());
        pkt_->data = nullptr;
        pkt_->size = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            return base::Fail(base::Errorf("h264: %s", avText(sent)));
        }
        bool got = false;
        for (;;) {
            const int r = Lav().avcodec_receive_frame(ctx_.get(), pic_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return base::Fail(base::Errorf("h264: %s", avText(r)));
            got = true;
            if (auto s = copyPicture(); !s) {
                Lav().av_frame_unref(pic_.get());
                return base::Fail(s.error());
            }
            Lav().av_frame_unref(pic_.get());
        }
        return got ? &out_ : &empty_;
    }

  private:
    base::Status reopen(View sps, View pps) {
        auto ctx = openContext(sps, pps);
        if (!ctx) return base::Fail(ctx.error());
        // The picture and packet come with the first context, once libav is
        // loaded.
        if (!pic_) pic_.reset(Lav().av_frame_alloc());
        if (!pkt_) pkt_.reset(Lav().av_packet_alloc());
        if (!pic_ || !pkt_) return base::Fail(base::Error("не хватило памяти под декодер"));
        ctx_ = std::move(*ctx);
        sps_.assign(sps.begin(), sps.end());
        pps_.assign(pps.begin(), pps.end());
        frame_ = 0;
        return {};
    }

    // Packs the decoded planar picture into out_ as NV12 with Stride W.
    base::Status copyPicture() {
        const AVFrame* p = pic_.get();
        const int w = p->width;
        const int h = p->height;
        if (p->format != AV_PIX_FMT_YUV420P && p->format != AV_PIX_FMT_YUVJ420P) {
            const char* name = Lav().av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
            return base::Fail(base::Errorf("кадр H.264 в формате %s, а показать можно только 4:2:0",
                                           name != nullptr ? name : "?"));
        }
        if (w <= 0 || h <= 0 || w > kMaxDecodeSide || h > kMaxDecodeSide || w % 2 != 0 ||
            h % 2 != 0) {
            return base::Fail(base::Errorf("кадр H.264 размером %dx%d не показать", w, h));
        }
        const std::size_t ws = static_cast<std::size_t>(w);
        out_.Pix.resize(NV12Size(w, h));
        std::uint8_t* dst = out_.Pix.data();
        for (int y = 0; y < h; ++y) {
            std::memcpy(dst + ws * y, p->data[0] + static_cast<std::ptrdiff_t>(p->linesize[0]) * y,
                        ws);
        }
        std::uint8_t* uv = dst + ws * h;
        for (int y = 0; y < h / 2; ++y) {
            const std::uint8_t* cb = p->data[1] + static_cast<std::ptrdiff_t>(p->linesize[1]) * y;
            const std::uint8_t* cr = p->data[2] + static_cast<std::ptrdiff_t>(p->linesize[2]) * y;
            std::uint8_t* row = uv + ws * y;
            for (int x = 0; x < w / 2; ++x) {
                row[2 * x] = cb[x];
                row[2 * x + 1] = cr[x];
            }
        }
        out_.W = w;
        out_.H = h;
        out_.Stride = w;
        out_.UVBase = w * h;
        return {};
    }

    CodecContextPtr ctx_;  // null before the first parameter sets and after Close
    FramePtr pic_;         // made with the first context, as is pkt_
    PacketPtr pkt_;
    Bytes sps_, pps_;  // the sets ctx_ was built from
    Bytes avcc_;       // the unit being decoded, reused
    NV12Frame out_;    // the last picture, reused
    NV12Frame empty_;
    std::int64_t frame_ = 0;  // units sent since ctx_ was built
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Decoder> NewDecoder(int w, int h) {
    return std::make_unique<avDecoder>(w, h);
}

}  // namespace vcodec
