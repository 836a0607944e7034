// Segments and acknowledgements arriving at a reliable stream in any order,
// with a few segments of its own outstanding. Whatever arrives, the stream
// delivers at most what its cap allows and ends cleanly.
#include <cstdlib>

#include "node/udp/relconn.h"

namespace {

class Discard final : public node::DatagramWriter {
  public:
    base::Status Write(std::uint8_t, std::span<const std::uint8_t> payload) override {
        if (payload.size() > node::kUDPMaxPayload) std::abort();
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Discard out;
    node::RelConn c(out, node::RelTimes{.AckDelay = std::chrono::hours(1)});
    // Fewer segments than the window, so the write never waits.
    const base::Bytes mine(static_cast<std::size_t>(data[0] % 8) * 700, 0x42);
    if (!c.Write(mine)) std::abort();
    std::size_t off = 1;
    while (off + 2 <= size) {
        const std::uint8_t kind = data[off] & 1 ? node::kUDPAck : node::kUDPData;
        const std::size_t len = std::min<std::size_t>(data[off + 1], size - off - 2);
        c.Accept(kind, {data + off + 2, len});
        off += 2 + len;
    }
    c.Close();
    std::uint8_t buf[4096];
    std::size_t total = 0;
    for (;;) {
        auto n = c.Read(buf);
        if (!n) break;
        total += *n;
    }
    if (total > size) std::abort();
    return 0;
}
