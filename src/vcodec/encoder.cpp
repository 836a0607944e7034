// The encoder over libavcodec's libx264: NV12 in, Baseline, zero-latency
// tuning (no look-ahead, no frame delay), so each picture comes back as its
// own access unit from the same call.
#include "vcodec/encoder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/format.h"
#include "vcodec/annexb.h"
#include "vcodec/avutil.h"
#include "vcodec/convpool.h"
#include "vcodec/nv12.h"

namespace vcodec {

using node::EncodedFrame;
using node::EncoderConfig;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeScale = 90'000;  // presentation ticks per second
// Slices are coded side by side, one per processor, but no more than six:
// on 8 processors, six code a 1080p picture as fast as eight, with a fifth
// less processor time (every slice thread costs waking and set-up, and
// every slice restarts prediction), and a picture does not wait on a slice
// whose processor another program holds while two processors are busy.
constexpr int kMaxSlices = 6;

// The average rate, with a rate cap of the same value over a one-second
// buffer: libx264 takes a new average rate while running only when this
// buffer model is on, and one second still lets a key frame be large.
void setRate(AVCodecContext& ctx, int bps) {
    ctx.bit_rate = bps;
    ctx.rc_max_rate = bps;
    ctx.rc_buffer_size = bps;
}

base::Error closedError() {
    return base::Error("кодировщик уже закрыт");
}

class libx264Encoder final : public X264Encoder {
  public:
    libx264Encoder(EncoderConfig cfg, CodecContextPtr ctx, FramePtr frame, PacketPtr pkt)
        : cfg_(cfg), ctx_(std::move(ctx)), frame_(std::move(frame)), pkt_(std::move(pkt)) {}

    void Close() override {
        ctx_.reset();
        frame_.reset();
        pkt_.reset();
        nv12_.reset();
    }

    base::Result<EncodedFrame> EncodeBGRA(std::span<const std::uint8_t> pixels,
                                          int stride) override {
        const auto need = static_cast<std::size_t>(cfg_.H) * static_cast<std::size_t>(stride);
        if (stride < 4 * cfg_.W || pixels.size() < need) {
            return base::Fail(base::Errorf("кадр BGRA в %d байт при шаге %d мал для %dx%d",
                                           pixels.size(), stride, cfg_.W, cfg_.H));
        }
        if (!ctx_) return base::Fail(closedError());
        // Always our own conversion: one colour matrix (BT.601 video range,
        // as the stream's tags say), the one the viewer's NV12ToBGRA inverts.
        // The picture goes into a reference-counted buffer, which libavcodec
        // takes without copying; should it still hold the last one, a fresh
        // buffer is made rather than writing under it.
        const std::size_t size = NV12Size(cfg_.W, cfg_.H);
        if (!nv12_ || Lav().av_buffer_is_writable(nv12_.get()) == 0) {
            nv12_.reset(Lav().av_buffer_alloc(size));
            if (!nv12_) return base::Fail(base::Error("не хватило памяти под кадр"));
        }
        const std::span<std::uint8_t> nv12(nv12_->data, size);
        if (auto s = BGRAToNV12(pixels, stride, nv12, cfg_.W, cfg_.H); !s) {
            return base::Fail(s.error());
        }
        return encode(nv12, nv12_.get());
    }

    base::Result<EncodedFrame> EncodeNV12ForTests(std::span<const std::uint8_t> pixels) override {
        const std::size_t need = NV12Size(cfg_.W, cfg_.H);
        if (pixels.size() < need) {
            return base::Fail(base::Errorf("кадр NV12 в %d байт вместо %d", pixels.size(), need));
        }
        return encode(pixels);
    }

    void ForceKeyForTests() override { forceKey_ = true; }

    base::Status SetBitrate(int bps) override {
        if (!ctx_) return base::Fail(closedError());
        if (bps <= 0) return base::Fail(base::Errorf("поток %d бит в секунду не бывает", bps));
        // libx264 compares the context's rates with its own before every
        // picture and reconfigures itself when they differ.
        setRate(*ctx_, bps);
        cfg_.Bitrate = bps;
        return {};
    }

    // Encoding runs on the calling thread: there is no hardware to wait for.
    std::chrono::nanoseconds Waited() const override { return waited_; }

  private:
    // owner, when given, is the reference-counted buffer nv12 lies in.
    base::Result<EncodedFrame> encode(std::span<const std::uint8_t> nv12,
                                      AVBufferRef* owner = nullptr) {
        if (!ctx_) return base::Fail(closedError());
        waited_ = {};
        const auto now = Clock::now();
        if (!start_) start_ = now;

        // Pictures come only when the screen changes, so the frame count of
        // gop_size alone could leave a still screen without a key frame for
        // minutes; the clock bounds the time a joining viewer waits.
        const bool key = forceKey_ || !lastKey_ || now - *lastKey_ >= cfg_.KeyEvery;

        // The stream runs at a varying rate; presentation times follow the
        // clock and never repeat, as the encoder requires.
        const std::int64_t pts =
            nextPTS(std::chrono::duration_cast<std::chrono::nanoseconds>(now - *start_), lastPts_);

        AVFrame* f = frame_.get();
        f->format = AV_PIX_FMT_NV12;
        f->width = cfg_.W;
        f->height = cfg_.H;
        // libavcodec copies a picture without a buffer reference, so the
        // caller's buffer is free again when the call returns; with one it
        // takes a reference instead.
        if (owner != nullptr) {
            f->buf[0] = Lav().av_buffer_ref(owner);
            if (f->buf[0] == nullptr) return base::Fail(base::Error("не хватило памяти под кадр"));
        }
        f->data[0] = const_cast<std::uint8_t*>(nv12.data());
        f->linesize[0] = cfg_.W;
        f->data[1] = const_cast<std::uint8_t*>(nv12.data()) +
                     static_cast<std::size_t>(cfg_.W) * static_cast<std::size_t>(cfg_.H);
        f->linesize[1] = cfg_.W;
        f->pts = pts;
        f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        const int sent = Lav().avcodec_send_frame(ctx_.get(), f);
        f->data[0] = f->data[1] = nullptr;
        Lav().av_buffer_unref(&f->buf[0]);
        if (sent < 0) return base::Fail(base::Errorf("libx264: %s", avText(sent)));
        lastPts_ = pts;
        return collect(now);
    }

    // Takes the access unit of the picture just sent, with 4-byte start codes
    // throughout and, on a key frame, the SPS and PPS in front.
    base::Result<EncodedFrame> collect(Clock::time_point submitted) {
        raw_.clear();
        bool key = false;
        for (;;) {
            const int got = Lav().avcodec_receive_packet(ctx_.get(), pkt_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) return base::Fail(base::Errorf("libx264: %s", avText(got)));
            raw_.insert(raw_.end(), pkt_->data, pkt_->data + pkt_->size);
            key = key || (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
            Lav().av_packet_unref(pkt_.get());
        }
        out_.clear();
        if (raw_.empty()) return EncodedFrame{};
        if (key) {
            const ParamSets ps = ParameterSets(raw_);
            if (ps.SPS.empty() || ps.PPS.empty()) {
                return base::Fail(base::Error(
                    "ключевой кадр без параметров последовательности: такой поток зритель не "
                    "покажет"));
            }
            AppendNAL(out_, ps.SPS);
            AppendNAL(out_, ps.PPS);
        }
        // x264 writes 3-byte start codes before most units; every unit is
        // rewritten behind 00 00 00 01.
        eachNAL(raw_, [&](View nal) {
            const int t = NALType(nal);
            if (!key || (t != kSPS && t != kPPS)) AppendNAL(out_, nal);
            return true;
        });
        if (key) {
            forceKey_ = false;
            lastKey_ = submitted;
        }
        return EncodedFrame{out_, key};
    }

    EncoderConfig cfg_;
    CodecContextPtr ctx_;  // null once closed
    FramePtr frame_;       // describes the picture being sent; owns no pixels
    PacketPtr pkt_;
    BufferPtr nv12_;  // BGRA pictures converted
    Bytes raw_;       // the encoder's output as it came
    Bytes out_;       // the access unit handed out
    bool forceKey_ = false;
    std::optional<Clock::time_point> start_;
    std::optional<Clock::time_point> lastKey_;
    std::int64_t lastPts_ = -1;
    std::chrono::nanoseconds waited_{0};
};

}  // namespace

base::Result<EncoderConfig> withDefaults(EncoderConfig c) {
    if (c.W <= 0 || c.H <= 0) {
        return base::Fail(base::Errorf("размер кадра %dx%d не бывает", c.W, c.H));
    }
    if (c.W % 2 != 0 || c.H % 2 != 0) {
        return base::Fail(
            base::Errorf("размер кадра %dx%d нечётный, а цветность идёт квадратами 2x2", c.W, c.H));
    }
    if (c.FPS <= 0) c.FPS = 30;
    if (c.Bitrate <= 0) c.Bitrate = 4'000'000;
    if (c.KeyEvery <= std::chrono::nanoseconds::zero()) c.KeyEvery = std::chrono::seconds(2);
    return c;
}

std::int64_t nextPTS(std::chrono::nanoseconds elapsed, std::int64_t last) {
    const std::int64_t pts = elapsed.count() / 1'000 * kTimeScale / 1'000'000;
    return pts > last ? pts : last + 1;
}

int keyFrames(const EncoderConfig& c) {
    const std::int64_t n = c.KeyEvery.count() * c.FPS / 1'000'000'000;
    return static_cast<int>(std::clamp<std::int64_t>(n, 1, 1 << 30));
}

base::Result<std::unique_ptr<X264Encoder>> NewEncoder(const EncoderConfig& config) {
    auto cfg = withDefaults(config);
    if (!cfg) return base::Fail(cfg.error());

    if (auto lib = OpenLibav(); !lib) return base::Fail(lib.error());
    const AVCodec* codec = Lav().avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return base::Fail(base::Error("в libavcodec нет кодировщика libx264"));
    CodecContextPtr ctx(Lav().avcodec_alloc_context3(codec));
    FramePtr frame(Lav().av_frame_alloc());
    PacketPtr pkt(Lav().av_packet_alloc());
    if (!ctx || !frame || !pkt) return base::Fail(base::Error("не хватило памяти под кодировщик"));

    ctx->width = cfg->W;
    ctx->height = cfg->H;
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    ctx->time_base = AVRational{1, kTimeScale};
    ctx->framerate = AVRational{cfg->FPS, 1};
    setRate(*ctx, cfg->Bitrate);
    ctx->gop_size = keyFrames(*cfg);
    ctx->max_b_frames = 0;
    // A picture is cut into slices coded in parallel, one per processor: with
    // threads on whole frames instead, x264 would hand a picture back only
    // some calls later.
    ctx->thread_type = FF_THREAD_SLICE;
    const int slices = std::clamp(UsableCPUs(), 1, kMaxSlices);
    ctx->thread_count = slices;
    // The rate control estimates each picture's cost on a half-size copy (a
    // quarter of the pixels). x264 splits that over as many threads as
    // slices; half as many do it as fast, with less waking and set-up.
    const std::string lookahead = base::Format("lookahead-threads=%d", std::max(slices / 2, 1));
    ctx->profile = FF_PROFILE_H264_BASELINE;
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    ctx->color_primaries = AVCOL_PRI_SMPTE170M;
    ctx->color_trc = AVCOL_TRC_BT709;
    // No AV_CODEC_FLAG_GLOBAL_HEADER: x264 then repeats SPS and PPS in every
    // key frame, which is where a viewer may join.
    struct option {
        const char* name;
        const char* value;
    };
    for (const option o : {option{"preset", "ultrafast"}, option{"tune", "zerolatency"},
                           option{"profile", "baseline"}, option{"forced-idr", "1"},
                           option{"x264-params", lookahead.c_str()}}) {
        if (int r = Lav().av_opt_set(ctx->priv_data, o.name, o.value, 0); r < 0) {
            return base::Fail(
                base::Errorf("libx264 не принял %s=%s: %s", o.name, o.value, avText(r)));
        }
    }
    if (int r = Lav().avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
        return base::Fail(base::Errorf("libx264: %s", avText(r)));
    }
    return std::make_unique<libx264Encoder>(*cfg, std::move(ctx), std::move(frame), std::move(pkt));
}

}  // namespace vcodec
