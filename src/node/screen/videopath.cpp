#include "node/screen/videopath.h"

#include <algorithm>

#include "base/log.h"

namespace node {

namespace {

using Steady = std::chrono::steady_clock;

// Nine tenths of the path's capacity leaves room for the pointer, cursor and
// acknowledgements; below this floor a picture would not be worth watching.
constexpr std::int64_t kCapacityFloor = 200000;

}  // namespace

node::EncoderConfig streamEncoderConfig(int w, int h, int fps, std::int64_t bitrate) {
    return {.W = w,
            .H = h,
            .FPS = fps,
            .Bitrate = static_cast<int>(bitrate),
            .KeyEvery = kStreamKeyEvery};
}

std::int64_t capToCapacity(std::int64_t rate, std::int64_t capacityBits) {
    if (capacityBits > 0 && rate > capacityBits * 9 / 10) {
        return std::max(capacityBits * 9 / 10, kCapacityFloor);
    }
    return rate;
}

PixelFormat formatFor(const node::Encoder* enc, bool surfaces) {
    if (surfaces && dynamic_cast<const node::SurfaceEncoder*>(enc) != nullptr) {
        return PixelFormat::NV12;
    }
    return PixelFormat::BGRA;
}

videoPath::videoPath(Settings s, EncoderOpener open, std::unique_ptr<node::Encoder> enc,
                     std::int64_t bitrate, bool surfaces, ScreenLoad& load, ColdStart& cold,
                     Congestion& cong, Refiner& refiner)
    : s_(std::move(s)),
      open_(std::move(open)),
      enc_(std::move(enc)),
      bitrate_(bitrate),
      surfaces_(surfaces),
      load_(load),
      cold_(cold),
      cong_(cong),
      refiner_(refiner) {}

void videoPath::Close() {
    if (enc_) enc_->Close();
    enc_.reset();
}

void videoPath::layout(Capturer* capture) {
    auto* sw = dynamic_cast<FormatSwitcher*>(capture);
    if (sw == nullptr) return;
    const PixelFormat f = formatFor(enc_.get(), surfaces_);
    if (auto st = sw->SetFormat(f); !st) {
        // Frames keep coming in the old layout, which the loop copes with.
        base::Logf("Экран: захват не перешёл на %s (%v) — остаёмся на прежней раскладке",
                   FormatName(f), st.error());
    }
}

videoPath::Switch videoPath::Decide(Capturer* capture) {
    if (!s_.autoSwitch || !load_.MaySwitch()) return Switch::None;

    if (!enc_) {
        const auto stats = load_.Stats();
        if (!stats) return Switch::None;
        if (WorthH264On(stats->BytesPerSec, stats->Area, s_.lan)) {
            const int fps = BitrateFPS(load_.FramesPerSec(), s_.fps);
            const std::int64_t rate = cold_.Cap(
                H264BitrateFor(fps, static_cast<std::int64_t>(s_.w) * s_.h, cong_.q(), s_.lan),
                cong_.CapacityBits());
            auto enc = open_ ? open_(streamEncoderConfig(s_.w, s_.h, s_.fps, rate))
                             : base::Result<std::unique_ptr<node::Encoder>>(
                                   base::Fail("кодировщика H.264 нет"));
            if (!enc) {
                // A failed attempt holds off the next one like a switch.
                load_.DidSwitch();
                base::Logf("Экран: H.264 не завёлся (%v), остаёмся на JPEG", enc.error());
                return Switch::None;
            }
            enc_ = std::move(*enc);
            bitrate_ = rate;
            refiner_.Forget();
            layout(capture);
            load_.DidSwitch();
            base::Logf("Экран: картинка кусками стоит %d КБ/с — переходим на H.264",
                       stats->BytesPerSec / 1024);
            return Switch::ToH264;
        }
        if (load_.HeldBackWorthSayingOn(stats->BytesPerSec, stats->Area, s_.lan)) {
            base::Logf(
                "Экран: картинка стоит %d КБ/с, но меняется узко (%.1f%% кадра) — остаёмся на "
                "JPEG",
                stats->BytesPerSec / 1024, stats->Area * 100);
        }
        return Switch::None;
    }

    // A screen that stopped changing counts as quiet too: the last H.264
    // picture may have gone out at a rate lowered for the motion, and only
    // JPEG and its refinement make it exact.
    const auto area = load_.LeaveArea();
    if (area && load_.QuietEnoughToLeave(*area)) {
        Close();
        layout(capture);
        load_.DidSwitch();
        base::Logf("Экран: успокоился (меняется %.1f%% кадра) — возвращаемся на JPEG", *area * 100);
        return Switch::ToJPEG;
    }
    return Switch::None;
}

void videoPath::UpdateBitrate() {
    if (!enc_) return;
    const int fps = BitrateFPS(load_.FramesPerSec(), s_.fps);
    const std::int64_t target =
        H264BitrateFor(fps, static_cast<std::int64_t>(s_.w) * s_.h, cong_.q(), s_.lan);
    cong_.SetTargetBits(target);
    const std::int64_t capacity = cong_.CapacityBits();
    const std::int64_t rate = capToCapacity(cold_.Cap(target, capacity), capacity);
    if (!FarFrom(rate, bitrate_)) return;
    const std::int64_t prev = bitrate_;
    // Kept even when the encoder refuses it, so that the same change is not
    // tried again every cycle; the next attempt waits until the wanted rate
    // moves a quarter away from this one.
    bitrate_ = rate;
    if (auto st = enc_->SetBitrate(static_cast<int>(rate)); !st) {
        base::Logf("Экран: не вышло переставить поток H.264 на %d кбит/с (%v), остаёмся на %d",
                   rate / 1000, st.error(), prev / 1000);
    }
}

base::Result<videoPath::Encoded> videoPath::Encode(const CaptureFrame& f, Capturer* capture) {
    Encoded out;
    if (!enc_) return base::Fail("сжатие H.264: кодировщик не открыт");
    const auto start = Steady::now();
    base::Result<node::EncodedFrame> r = base::Fail("");
    if (f.Format == PixelFormat::NV12) {
        auto* se = dynamic_cast<node::SurfaceEncoder*>(enc_.get());
        r = (se != nullptr && f.Surface != nullptr)
                ? se->EncodeSurface(f.Surface)
                : base::Result<node::EncodedFrame>(
                      base::Fail("кадр остался в памяти видеокарты, а взять его оттуда нечем"));
        if (!r) {
            base::Logf(
                "Экран: видеодвижок не взял кадр из памяти видеокарты (%v) — дальше через копию",
                r.error());
            surfaces_ = false;
            layout(capture);
            out.SurfaceRefused = true;
            return out;
        }
    } else {
        r = enc_->EncodeBGRA(f.BGRA, f.Stride);
    }
    out.Took = Steady::now() - start;
    out.Waited = enc_->Waited();
    if (!r) return base::Fail(base::Errorf("сжатие H.264: %w", r.error()));
    out.Data = r->Data;
    out.Key = r->Key;
    return out;
}

}  // namespace node
