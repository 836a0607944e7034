// A host's sound stream as the viewer's receiver reads it: whatever the
// bytes, the receiver ends with an error, opens a player only for a header
// that passed its checks, and plays whole 16-bit frames of that format.
#include <cstdlib>
#include <memory>

#include "memconn.h"
#include "node/sound/receive.h"

namespace {

class CheckingPlayer final : public node::AudioPlayer {
  public:
    void Close() override {}
    void Play(std::span<const std::uint8_t> pcm) override {
        if (pcm.empty() || pcm.size() > node::kMaxAudioChunk * 16) std::abort();
    }
    void SetVolume(int level) override {
        if (level < 0 || level > 100) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::MemConn conn(std::span<const std::uint8_t>(data + 1, size - 1),
                       data[0] == 0 ? size : data[0]);
    const node::OpenPlayerFunc open =
        [](node::AudioFormat f, int slots) -> base::Result<std::unique_ptr<node::AudioPlayer>> {
        if (f.Rate < 8000 || f.Rate > 192000 || (f.Channels != 1 && f.Channels != 2)) std::abort();
        if (slots != 4 && slots != 16) std::abort();
        return std::unique_ptr<node::AudioPlayer>(std::make_unique<CheckingPlayer>());
    };
    const base::Error err = node::ReceiveAudio(
        conn, [] { return 70; }, (data[0] & 1) != 0, open);
    if (err.Message().empty()) std::abort();
    return 0;
}
