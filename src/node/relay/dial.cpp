/*
 * Opens a TCP connection to the relay, sends one "connect" hello and waits for a one-line answer;
 * once the relay agrees, the same connection carries the host's byte stream. Each phase has its
 * own time limit, and the deadlines are cleared before the caller gets the connection. A stop
 * reaches the dial through its token and the later phases through a callback that closes the
 * connection.
 */
#include "node/relay/dial.h"

#include "base/format.h"
#include "base/linereader.h"
#include "node/relay/wire.h"
#include "proto/listen.h"

namespace node {

base::Result<std::unique_ptr<base::Conn>> RelayDial(std::string_view relay, std::string_view id,
                                                    std::int64_t num, std::string_view channel,
                                                    const RelayDialTimes& times,
                                                    std::stop_token stop) {
    const std::string addr = RelayAddr(relay);
    if (addr.empty()) return base::Fail("посредник не задан");
    if (id.empty() && num == 0) return base::Fail("неизвестно, к кому подключаться");

    auto dialed = base::Dial("tcp", addr, times.Dial, stop);
    if (!dialed) return base::Fail(base::Errorf("посредник недоступен: %w", dialed.error()));
    std::unique_ptr<base::TcpConn> conn = std::move(*dialed);
    proto::TuneTCP(*conn);
    // A stop closes the connection, which ends the request and the wait for
    // the answer. The connection itself outlives this callback.
    base::TcpConn* const raw = conn.get();
    // If the stop was already requested, the callback runs right here in the constructor, so a
    // stop arriving just after the dial is not lost.
    const std::stop_callback closer(stop, [raw] { raw->Close(); });

    relayHello hello;
    hello.Role = "connect";
    hello.ID = id;
    hello.Num = num;
    hello.Service = channel;
    conn->SetWriteDeadline(base::After(times.Write));
    if (auto s = base::WriteText(*conn, relayLine(ToJson(hello))); !s) {
        conn->Close();
        return base::Fail(base::Errorf("посреднику не написать: %w", s.error()));
    }
    conn->SetWriteDeadline(base::kNoDeadline);

    conn->SetReadDeadline(base::After(times.Reply));
    // The reader may take in more than the answer line, so whatever it still holds must be taken
    // over before it goes out of scope.
    base::LineReader lines(*conn, RelayLines());
    auto line = lines.ReadLine();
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
    // Bytes after the answer are the host's: the handshake reads them first.
    base::Bytes early = lines.TakeBuffered();
    if (early.empty()) return conn;
    // If 5 bytes of the stream arrived along with the answer, they are handed out before anything
    // further is read from the socket.
    return std::make_unique<base::PrefixConn>(std::move(conn), std::move(early));
}

}  // namespace node
