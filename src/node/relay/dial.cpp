#include "node/relay/dial.h"

#include "base/format.h"
#include "node/relay/client.h"
#include "proto/listen.h"

namespace node {
namespace {

// Reads one line a byte at a time, so that nothing past its LF is taken from
// the connection: those bytes are the host's and belong to the handshake.
base::Result<std::string> ReadLineExact(base::Conn& conn, std::size_t max) {
    std::string line;
    for (;;) {
        std::uint8_t b = 0;
        auto n = conn.Read({&b, 1});
        if (!n) return base::Fail(n.error());
        if (b == '\n') return line;
        if (line.size() >= max) {
            return base::Fail(base::Errorf("строка от посредника длиннее %d байт", max));
        }
        line.push_back(static_cast<char>(b));
    }
}

}  // namespace

base::Result<std::unique_ptr<base::Conn>> RelayDial(std::string_view relay, std::string_view id,
                                                    std::int64_t num, std::string_view channel,
                                                    const RelayDialTimes& times) {
    const std::string addr = RelayAddr(relay);
    if (addr.empty()) return base::Fail("посредник не задан");
    if (id.empty() && num == 0) return base::Fail("неизвестно, к кому подключаться");

    auto dialed = base::Dial("tcp", addr, times.dial);
    if (!dialed) return base::Fail(base::Errorf("посредник недоступен: %w", dialed.error()));
    std::unique_ptr<base::TcpConn> conn = std::move(*dialed);
    proto::TuneTCP(*conn);

    relayHello hello;
    hello.Role = "connect";
    hello.ID = id;
    hello.Num = num;
    hello.Service = channel;
    conn->SetWriteDeadline(base::After(times.write));
    if (auto s = base::WriteText(*conn, relayLine(ToJson(hello))); !s) {
        conn->Close();
        return base::Fail(base::Errorf("посреднику не написать: %w", s.error()));
    }
    conn->SetWriteDeadline(base::kNoDeadline);

    conn->SetReadDeadline(base::After(times.reply));
    auto line = ReadLineExact(*conn, kMaxRelayLine);
    auto reply = line ? parseRelayReply(*line) : base::Fail(line.error());
    if (!reply) {
        conn->Close();
        return base::Fail(base::Errorf("посредник не ответил: %w", reply.error()));
    }
    conn->SetReadDeadline(base::kNoDeadline);

    if (!reply->OK) {
        conn->Close();
        return base::Fail(relayRefused(reply->Code, reply->Error));
    }
    return conn;
}

}  // namespace node
