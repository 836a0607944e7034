/*
 * Reads and changes the default sink's volume and mute through the shared Pulse connection. Each
 * public method takes the lock, gets the context, sends its requests and awaits each answer, with
 * callbacks writing the results into locals. A failure gives a default Volume; success gives the
 * state read back from the server.
 */
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "sound/libpulse.h"
#include "sound/pulse.h"

namespace sound {
namespace {

// The server resolves this name at each request, so a new default sink is followed without any
// state here.
constexpr const char* kSink = "@DEFAULT_SINK@";

struct SinkState {
    pa_cvolume volume{};
    bool muted = false;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    // The server ends the answer with one more call that carries no sink, and reports errors the
    // same way; neither may touch the result.
    if (eol != 0 || info == nullptr) return;
    auto* out = static_cast<std::optional<SinkState>*>(userdata);
    *out = SinkState{info->volume, info->mute != 0};
}

void onSuccess(pa_context*, int success, void* userdata) {
    *static_cast<bool*>(userdata) = success != 0;
}

// With the lock held.
std::optional<SinkState> readSink(Pulse& p, pa_context* ctx) {
    std::optional<SinkState> st;
    if (!p.Await(Pa().pa_context_get_sink_info_by_name(ctx, kSink, &onSink, &st)))
        return std::nullopt;
    return st;
}

node::Volume reading(const std::optional<SinkState>& st) {
    if (!st) return {};
    const double avg = static_cast<double>(Pa().pa_cvolume_avg(&st->volume));
    // PA_VOLUME_NORM is 65536, so an average of 32768 reads as 50, and an amplified 98304 gives
    // 150, cut to 100.
    const long level = std::lround(avg * 100.0 / PA_VOLUME_NORM);
    return {static_cast<int>(std::clamp<long>(level, 0, 100)), st->muted, true};
}

}  // namespace

node::Volume PulseMixer::Level() {
    Pulse& p = Pulse::Get();
    Pulse::Lock lock(p);
    auto ctx = p.Context();
    if (!ctx) return {};
    return reading(readSink(p, *ctx));
}

node::Volume PulseMixer::SetLevel(int level) {
    level = std::clamp(level, 0, 100);
    Pulse& p = Pulse::Get();
    Pulse::Lock lock(p);
    auto ctx = p.Context();
    if (!ctx) return {};
    auto st = readSink(p, *ctx);
    if (!st) return {};
    pa_cvolume cv = st->volume;
    // Every channel gets the same value: level 30 becomes 19661, which reads back as 30.
    Pa().pa_cvolume_set(&cv, cv.channels,
                        static_cast<pa_volume_t>(std::lround(PA_VOLUME_NORM * (level / 100.0))));
    bool ok = false;
    if (!p.Await(Pa().pa_context_set_sink_volume_by_name(*ctx, kSink, &cv, &onSuccess, &ok)) ||
        !ok) {
        return {};
    }
    // Turning the sound up also unmutes; 0 leaves mute alone.
    if (level > 0 && st->muted) {
        bool unmuted = false;
        // The outcome is not checked, as the reading below shows whether the sink is still muted.
        p.Await(Pa().pa_context_set_sink_mute_by_name(*ctx, kSink, 0, &onSuccess, &unmuted));
    }
    return reading(readSink(p, *ctx));
}

node::Volume PulseMixer::SetMuted(int value) {
    Pulse& p = Pulse::Get();
    Pulse::Lock lock(p);
    auto ctx = p.Context();
    if (!ctx) return {};
    // Above zero mutes, zero unmutes, and below zero flips the current state, which has to be read
    // first.
    bool mute = value > 0;
    if (value < 0) {
        auto st = readSink(p, *ctx);
        if (!st) return {};
        mute = !st->muted;
    }
    bool ok = false;
    if (!p.Await(
            Pa().pa_context_set_sink_mute_by_name(*ctx, kSink, mute ? 1 : 0, &onSuccess, &ok)) ||
        !ok) {
        return {};
    }
    return reading(readSink(p, *ctx));
}

}  // namespace sound
