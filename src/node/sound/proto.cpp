/*
 * Turns the sound protocol's two opening lines into JSON and back, and settles the format a stream
 * goes out in. The host passes the viewer's address and the capture's format to planAudio and
 * copies the plan into the header; when it cannot capture, the text from audioRefusal takes the
 * place of a stream. The viewer decodes that header and then runs checkAudioFormat as a step of
 * its own, because decoding does not test ranges. No state is kept between calls.
 */
#include "node/sound/proto.h"

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "node/acceptloop.h"
#include "node/humansize.h"

namespace node {

std::string EncodeAudioHdr(const AudioHdr& h) {
    base::Json j = base::Json::object();
    j["rate"] = h.Format.Rate;
    j["ch"] = h.Format.Channels;
    j["bits"] = h.Format.Bits;
    j["codec"] = h.Codec;
    if (!h.Error.empty()) j["error"] = h.Error;
    if (h.Ping) j["ping"] = true;
    return base::DumpJson(j) + "\n";
}

std::string EncodeAudioHello(const AudioHello& h) {
    base::Json j = base::Json::object();
    j["codecs"] = h.Codecs;
    return base::DumpJson(j) + "\n";
}

// Each field is read only while the ones before it succeeded, so the error returned is that of the
// first bad field.
base::Result<AudioHdr> DecodeAudioHdr(std::string_view line) {
    auto parsed = base::ParseObject(base::TrimSpace(line));
    if (!parsed) return base::Fail(parsed.error());
    AudioHdr h;
    const base::JsonFields f(*parsed);
    base::Status s = f.Int("rate", h.Format.Rate);
    if (s) s = f.Int("ch", h.Format.Channels);
    if (s) s = f.Int("bits", h.Format.Bits);
    if (s) s = f.Str("codec", h.Codec);
    if (s) s = f.Str("error", h.Error);
    if (s) s = f.Bool("ping", h.Ping);
    if (!s) return base::Fail(s.error());
    return h;
}

base::Result<AudioHello> DecodeAudioHello(std::string_view line) {
    auto parsed = base::ParseObject(base::TrimSpace(line));
    if (!parsed) return base::Fail(parsed.error());
    AudioHello h;
    if (auto s = base::JsonFields(*parsed).Texts("codecs", h.Codecs); !s) {
        return base::Fail(s.error());
    }
    return h;
}

// Run this only on a header without an error text: a refusal states a rate of 0 and would fail the
// first test, hiding the host's own words.
base::Status checkAudioFormat(const AudioHdr& h) {
    const AudioFormat& f = h.Format;
    if (f.Rate < 8000 || f.Rate > 192000) {
        return base::Fail(base::Format("непонятная частота звука: %d Гц", f.Rate));
    }
    if (f.Channels != 1 && f.Channels != 2) {
        return base::Fail(base::Format("непонятное число каналов: %d", f.Channels));
    }
    // Zero passes as well as 16, so a header that states no depth is accepted.
    if (f.Bits != 0 && f.Bits != 16) {
        return base::Fail(
            base::Format("умеем только шестнадцать бит на отсчёт, обещано %d", f.Bits));
    }
    if (h.Codec == "adpcm" && f.Channels != 1) {
        return base::Fail(
            base::Format("сжатый звук обещан в %d каналах, а бывает только в одном", f.Channels));
    }
    return {};
}

// A 48000 Hz stereo capture stays 48000 Hz stereo PCM on the local network, where knowsADPCM has
// no effect. Elsewhere the format says one channel, while SourceChannels stays 2 so that the
// engine knows what it has to mix down.
audioPlan planAudio(std::string_view remote, bool relayed, AudioFormat capture, bool knowsADPCM) {
    if (LocalNetwork(remote, relayed)) {
        return {"pcm", {capture.Rate, capture.Channels, 16}, capture.Channels};
    }
    return {knowsADPCM ? "adpcm" : "pcm", {capture.Rate, 1, 16}, capture.Channels};
}

std::string planRateNote(const Translator& translate, const audioPlan& plan) {
    // ADPCM counts half a byte per mono sample: 48000 Hz gives 24000 bytes per second, against
    // 48000 * 2 * 2 = 192000 for stereo PCM. The length prefixes of the chunks are not counted.
    const std::int64_t perSecond = plan.Codec == "adpcm"
                                       ? plan.Format.Rate / 2
                                       : std::int64_t{plan.Format.Rate} * plan.Format.Channels * 2;
    return base::Format(", %s/с", HumanSize(translate, perSecond));
}

std::string audioRefusal(const base::Error& err) {
    if (base::Is(err, kSoundNoPermission)) {
        return "на том компьютере не выдано разрешение «Запись экрана» — звук берётся через него";
    }
    if (base::Is(err, kSoundNoDisplay)) {
        return "на том компьютере нет экрана: запись звука цепляется к нему и без него не "
               "поднимается";
    }
    if (base::Is(err, kSoundUnsupported)) return "тот компьютер не умеет отдавать свой звук";
    // Other errors reach the viewer in their own words.
    return err.Message();
}

}  // namespace node
