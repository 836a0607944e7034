// The file client's reading of a reply and the content after it: a reply
// line is never blank, padded with white space or over the cap; the records
// decode or fail without harm; and the content copied never exceeds the
// announced size, and falls short of it only with an error.
#include <cstdlib>
#include <string>

#include "memconn.h"
#include "node/files/client.h"
#include "node/files/proto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = data[0] == 0 ? size : data[0];
    const int kind = data[1] % 3;
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    node::FileCall call(std::make_unique<fuzz::MemConn>(input, step), 1 << 16);

    auto line = node::readReplyLine(call.In());
    if (line) {
        if (line->empty()) std::abort();
        constexpr std::string_view kSpace = " \t\r\n\v\f";
        if (kSpace.find(line->front()) != std::string_view::npos ||
            kSpace.find(line->back()) != std::string_view::npos) {
            std::abort();
        }
        if (line->size() > (1 << 16)) std::abort();
    }
    if (!line) return 0;

    // Every record the client reads decodes or fails without harm.
    if (kind == 0) return node::DecodeListReply(*line) ? 0 : 0;
    if (kind == 1) return node::DecodeOpReply(*line) ? 0 : 0;
    auto get = node::DecodeGetReply(*line);
    if (!get || get->Size < 0) return 0;
    const std::int64_t announced = std::min<std::int64_t>(get->Size, 1 << 20);
    std::int64_t written = 0;
    node::ClientLimits lim;
    const node::CopyResult r = node::copyWithProgress(
        [&](std::span<const std::uint8_t> b) -> base::Status {
            written += static_cast<std::int64_t>(b.size());
            return {};
        },
        [&](std::span<std::uint8_t> b) { return call.In().Read(b); }, announced, nullptr, lim);
    if (written != r.Done || written > announced) std::abort();
    if (r.Err && written != announced) std::abort();
    return 0;
}
