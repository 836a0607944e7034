// Lines from a relay as the relay client reads them: at most a cap each, then
// parsed as every message a relay sends.
#include <cstdlib>

#include "memconn.h"
#include "node/relay/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = data[0] == 0 ? size : data[0];
    const std::size_t cap = data[1] == 0 ? node::kMaxRelayLine : data[1];
    fuzz::MemConn conn({data + 2, size - 2}, step);
    base::LineReader reader(conn, node::RelayLines(cap));
    for (;;) {
        auto line = reader.ReadLine();
        if (!line) break;
        if (line->size() > cap || line->find('\n') != std::string::npos) std::abort();
        (void)node::parseRelayHelloForTests(*line);
        (void)node::parseRelayReply(*line);
        (void)node::parseRelayProofForTests(*line);
        (void)node::parseRelayCommand(*line);
        (void)node::parseRelayAuthFailForTests(*line);
        (void)node::parseRelayCheckReply(*line);
    }
    return 0;
}
