// The data phase of "clipimgput" on the host: the announced size (first
// eight bytes) and whatever bytes follow. The clipboard changes only when
// every announced byte arrived, and then holds exactly them.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/linereader.h"
#include "memconn.h"
#include "node/clip/board.h"
#include "node/clip/clipimage.h"

namespace {

class Board final : public node::Board {
  public:
    std::vector<std::uint8_t> image;
    int sets = 0;

    std::vector<std::string> Files() override { return {}; }
    bool HasImage() override { return !image.empty(); }
    std::vector<std::uint8_t> Image() override { return image; }
    bool IsOurPromise() override { return false; }
    bool PromiseFiles(const std::vector<node::Promised>&, node::FileFetch) override {
        return false;
    }
    bool PromiseImage(std::int64_t, node::ImageFetch) override { return false; }
    std::uint64_t Seq() override { return 1; }
    bool SetImage(const std::vector<std::uint8_t>& png) override {
        ++sets;
        image = png;
        return true;
    }
    bool SetText(std::string_view) override { return false; }
    std::optional<std::string> Text() override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    std::int64_t announced = 0;
    std::memcpy(&announced, data, sizeof announced);
    // Keep the buffer the host sizes from the announcement small.
    if (announced > 1 << 16) announced %= 1 << 16;
    const std::size_t step = data[8] == 0 ? size : data[8];
    const std::span<const std::uint8_t> rest(data + 9, size - 9);
    fuzz::MemConn conn(rest, step);
    base::LineReader reader(conn, 4096);
    node::ReplyWriter replies(conn);
    auto board = std::make_shared<Board>();
    node::PlacedImage placed;
    node::AcceptClipImage(board, placed, replies, reader, announced);
    const bool whole = announced >= 1 && static_cast<std::size_t>(announced) <= rest.size();
    if (board->sets != (whole ? 1 : 0)) std::abort();
    if (whole && (board->image.size() != static_cast<std::size_t>(announced) ||
                  std::memcmp(board->image.data(), rest.data(), board->image.size()) != 0)) {
        std::abort();
    }
    return 0;
}
