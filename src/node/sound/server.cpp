/*
 * Carries one viewer's session from opening the capture to the end of the stream. The capture
 * comes first, so a refusal goes out without waiting for the hello; otherwise the viewer's place
 * and its hello decide the plan, the header announces it, and streamAudio runs on the session's
 * thread until the end. A refusal or a failed header write still returns success, since the
 * session has then simply ended.
 */
#include "node/sound/server.h"

#include <array>

#include "base/format.h"
#include "base/log.h"
#include "node/acceptloop.h"
#include "node/sound/proto.h"

namespace node {

// A timeout, a lost connection or a malformed hello all give false, so such a viewer gets PCM
// instead of an error. A line that fills all 512 bytes without a line feed is decoded as it
// stands.
bool listenerKnowsADPCM(base::Conn& conn, std::chrono::nanoseconds limit) {
    conn.SetReadDeadline(base::After(limit));
    std::string line;
    std::array<std::uint8_t, 1> b{};
    bool ok = true;
    // One byte at a time: what follows the line stays in the connection.
    while (line.size() < kMaxAudioHello) {
        auto n = conn.Read(b);
        if (!n) {
            ok = false;
            break;
        }
        if (b[0] == '\n') break;
        line.push_back(static_cast<char>(b[0]));
    }
    conn.SetReadDeadline(base::kNoDeadline);
    if (!ok) return false;
    auto hello = DecodeAudioHello(line);
    if (!hello) return false;
    for (const std::string& c : hello->Codecs) {
        if (c == "adpcm") return true;
    }
    return false;
}

// A read that does not fill the buffer is taken as the end: a 40-byte hello stops the loop at
// once, while exactly 1024 bytes lead to another read. TCP may answer a close over unread bytes
// with a reset, which can cost the viewer the refusal just sent.
void drainBeforeClose(base::Conn& conn, std::chrono::nanoseconds limit) {
    conn.SetReadDeadline(base::After(limit));
    std::array<std::uint8_t, 1024> buf{};
    for (;;) {
        auto n = conn.Read(buf);
        if (!n || *n < buf.size()) break;
    }
    conn.SetReadDeadline(base::kNoDeadline);
}

Audio::Audio(HostEnv& env)
    : Env(env),
      svc_(env,
           {.Name = "Звук",
            .Session = [this](base::Conn& conn, bool relayed) { return stream(conn, relayed); },
            .Tune = {},
            .HandshakeLimit = {}}) {}

base::Result<std::unique_ptr<SoundCapture>> Audio::open() {
    // An empty Open becomes an ordinary capture error, so the viewer is told through the same
    // refusal.
    if (!Open) return base::Fail(ErrSoundUnsupported());
    return Open();
}

base::Status Audio::stream(base::Conn& conn, bool relayed) {
    auto cap = open();
    if (!cap) {
        AudioHdr refused{{0, 0, 0}, "pcm", audioRefusal(cap.error()), false};
        conn.SetWriteDeadline(base::After(Times.Header));
        (void)base::WriteText(conn, EncodeAudioHdr(refused));
        base::Logf("Звук: захват недоступен (%v)", cap.error());
        drainBeforeClose(conn, Times.Drain);
        return {};
    }
    // Taken before the capture moves into src. From there src owns it and reopens through open();
    // every return below destroys src, which closes the capture.
    const AudioFormat format = (*cap)->Format();
    steadySource src([this] { return open(); }, std::move(*cap), Times.Stream);

    const std::string remote = conn.RemoteAddr();
    // A viewer on the local network gets the capture as it is and its hello
    // is not waited for.
    const bool knows = !LocalNetwork(remote, relayed) && listenerKnowsADPCM(conn, Times.Hello);
    const audioPlan plan = planAudio(remote, relayed, format, knows);

    const AudioHdr hdr{plan.Format, plan.Codec, "", true};
    conn.SetWriteDeadline(base::After(Times.Header));
    if (!base::WriteText(conn, EncodeAudioHdr(hdr))) return {};
    base::Logf("Звук: %s слушает (%d Гц, каналов %d, %s%s)", remote, hdr.Format.Rate,
               hdr.Format.Channels, plan.Codec, planRateNote(Env.Shared()->Translate, plan));
    streamAudio(conn, src, plan, Times.Stream);
    base::Logf("Звук: %s отключился", remote);
    return {};
}

}  // namespace node
