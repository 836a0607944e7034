/*
 * Plays one connection's sound until something fails; that failure is the only way out and is the
 * return value. The hello goes out first, then the header is read and checked, a player is opened
 * for its format, and a loop reads a length, the payload and plays it. Header and chunks go
 * through the same LineReader, because its buffer may already hold chunk bytes when the header
 * line ends. The connection is left for the caller to close.
 */
#include "node/sound/receive.h"

#include <array>

#include "base/bigendian.h"
#include "base/format.h"
#include "base/linereader.h"
#include "base/scopeexit.h"
#include "node/sound/adpcm.h"

namespace node {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

}  // namespace

base::Error ReceiveAudio(base::Conn& conn, const std::function<int()>& volume, bool far,
                         const OpenPlayerFunc& openPlayer, ReceiveTimes times) {
    // A failed write shows in the read that follows.
    (void)base::WriteText(conn, EncodeAudioHello(kAudioHello));
    base::LineReader reader(conn, kReadBuffer);
    conn.SetReadDeadline(base::After(times.Quiet));
    auto line = reader.ReadLine();
    if (!line) return line.error();
    auto hdr = DecodeAudioHdr(*line);
    if (!hdr) return hdr.error();
    if (!hdr->Error.empty()) return base::Error(hdr->Error);
    if (hdr->Codec.empty()) hdr->Codec = "pcm";
    if (hdr->Codec != "pcm" && hdr->Codec != "adpcm") {
        return base::Error("неизвестный кодек звука: " + hdr->Codec);
    }
    if (auto st = checkAudioFormat(*hdr); !st) return st.error();
    // Without "ping" the host may stay quiet for any time, so the header's deadline must not run
    // on into the stream.
    if (!hdr->Ping) conn.SetReadDeadline(base::kNoDeadline);

    const bool adpcm = hdr->Codec == "adpcm";
    // ADPCM gets the larger count even when far is false: hosts plan it only for viewers they see
    // outside their local network.
    const int slots = adpcm || far ? 16 : 4;
    if (!openPlayer) return base::Error("играть звук здесь нечем: устройство вывода не подключено");
    auto opened = openPlayer(hdr->Format, slots);
    if (!opened) return opened.error();
    std::unique_ptr<AudioPlayer> player = std::move(*opened);
    base::ScopeExit closeAtEnd([&player] { player->Close(); });

    player->SetVolume(volume());
    int last = volume();
    std::vector<std::uint8_t> chunk, decoded;
    std::array<std::uint8_t, 4> len{};
    for (;;) {
        if (hdr->Ping) conn.SetReadDeadline(base::After(times.Quiet));
        if (auto st = reader.ReadFull(len); !st) return st.error();
        const std::uint32_t n = base::GetBE32(len.data());
        // Tested before the resize, as four bytes can announce almost 4 GB.
        if (n == 0 || n > kMaxAudioChunk) return base::Error("непонятный размер куска звука");
        chunk.resize(n);
        if (auto st = reader.ReadFull(chunk); !st) return st.error();
        // Asked once the chunk is in, so a change already applies to this chunk.
        if (const int v = volume(); v != last) {
            player->SetVolume(v);
            last = v;
        }
        if (adpcm) {
            decoded.clear();
            if (auto st = decodeADPCM(decoded, chunk); !st) return st.error();
            player->Play(decoded);
        } else {
            player->Play(chunk);
        }
    }
}

}  // namespace node
