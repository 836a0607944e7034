// The viewer's request line as the screen service reads it: a line of at
// most a cap, then decoding that never refuses. The reader must hand out the
// line and then every later byte exactly once, in order, since the bytes
// after the line are acknowledgements.
#include <cstdlib>
#include <string>

#include "base/linereader.h"
#include "memconn.h"
#include "node/screen/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte: how many bytes each read hands out; the second: the cap
    // (small ones reach the over-long path, 0 the service's own cap).
    const std::size_t step = data[0] == 0 ? size : data[0];
    const std::size_t cap = data[1] == 0 ? node::kMaxRequestLine : data[1];
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    fuzz::MemConn conn(input, step);
    base::LineReader reader(conn, node::StreamReqLines(cap));

    auto line = reader.ReadLine();
    if (!line) return 0;
    // The cap counts the newline.
    if (line->size() >= cap || line->find('\n') != std::string::npos) std::abort();
    (void)node::DecodeStreamReq(*line);

    std::string all = *line + "\n";
    std::uint8_t buf[97];
    for (;;) {
        auto n = reader.Read(buf);
        if (!n) break;
        all.append(reinterpret_cast<const char*>(buf), *n);
    }
    if (all != std::string(input.begin(), input.end())) std::abort();
    return 0;
}
