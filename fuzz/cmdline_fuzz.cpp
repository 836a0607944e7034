// Command lines as a host session reads them: split into lines of at most a
// cap, each decoded as a viewer's command, as a host's state line and as the
// notice a viewer reads from it. A line handed out never holds a line feed
// and never exceeds the cap; a decoded notice keeps the type the line gave.
#include <cstdlib>

#include "memconn.h"
#include "node/cmd/notice.h"
#include "node/cmd/proto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte: how many bytes each read hands out; the second: the cap
    // (small ones reach the over-long path, 0 the service's own cap).
    const std::size_t step = data[0] == 0 ? size : data[0];
    const std::size_t cap = data[1] == 0 ? node::kMaxCmdLine : data[1];
    fuzz::MemConn conn({data + 2, size - 2}, step);
    base::LineReader reader(conn, node::CmdLines(cap));
    for (;;) {
        auto line = reader.Next();
        if (!line) break;
        if (line->size() > cap || line->find('\n') != std::string_view::npos) std::abort();
        (void)node::DecodeCmd(*line);
        if (auto msg = node::DecodeStateMsg(*line)) {
            if (!node::DecodeStateMsg(node::EncodeStateMsg(*msg))) std::abort();
        }
        if (auto n = node::DecodeNotice(*line)) {
            if (line->find('{') == std::string_view::npos) std::abort();
            if (!n->T.empty() && line->find(n->T.substr(0, 1)) == std::string_view::npos &&
                line->find('\\') == std::string_view::npos)
                std::abort();
        }
    }
    return 0;
}
