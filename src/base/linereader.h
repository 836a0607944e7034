// The one reader of line-framed input on a connection: LF-terminated lines
// under a byte cap, then, when the protocol turns binary (acknowledgement
// bytes, a relayed stream, secure records), the bytes it has already taken
// from the connection handed on so that none is lost or read twice.
//
// One reader thread at a time. The caller sets the connection's deadlines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/net.h"

namespace base {

struct LineOptions {
    // The longest line, its line feed not counted. A longer line fails and
    // ends the reader: every later call fails the same way.
    std::size_t maxLine = 64 * 1024;
    // The error text of a longer line; empty: "строка длиннее <maxLine> байт".
    std::string tooLong;
    // One carriage return right before the line feed is dropped (it still
    // counts against the cap).
    bool dropCR = false;
    // The end of the stream ends a last line that has no line feed, and once
    // everything is returned Next fails with kEOF ("конец потока"). Without
    // it a partial line at the end is dropped and Next fails with the
    // connection's own error.
    bool eofEndsLine = false;
    // The room of the first read when larger than the usual, whatever
    // maxLine: a reader whose first line may have content right behind it
    // takes a whole record of a record-framed connection in one read, so
    // Buffered() then shows all the content that came with the line.
    std::size_t firstRead = 0;
};

class LineReader {
  public:
    LineReader(Conn& conn, LineOptions opt);
    LineReader(Conn& conn, std::size_t maxLine);

    // The next line without its line feed, valid until the next call.
    // Errors of the connection come back as they are.
    Result<std::string_view> Next();
    // The same as a string of its own.
    Result<std::string> ReadLine();

    // The binary phase: bytes already buffered first, otherwise one read of
    // the connection.
    Result<std::size_t> Read(std::span<std::uint8_t> buf);
    // Fills buf wholly through Read; the first failure ends it.
    Status ReadFull(std::span<std::uint8_t> buf);
    // Takes out the bytes read from the connection but not yet returned.
    Bytes TakeBuffered();

    Conn& Source() const { return *conn_; }

    // For a reader with a framing of its own on top (the handshake's JSON
    // objects): the bytes held and not yet consumed, dropping n of them, and
    // one more read of the connection appended to Buffered(). Fill has no cap:
    // the caller bounds what it asks for.
    std::string_view Buffered() const;
    void Consume(std::size_t n);
    Status Fill();

  private:
    std::string_view take(std::size_t n, std::size_t skip);

    Conn* conn_;
    LineOptions opt_;
    std::vector<std::uint8_t> buf_;
    std::size_t start_ = 0;    // first byte not yet returned
    std::size_t end_ = 0;      // one past the last byte read
    std::size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
    bool eof_ = false;
    bool tooLong_ = false;
};

// The hand-over as a connection: the bytes a LineReader took beyond its last
// line are read first, then the connection itself. Everything else goes to
// the connection. For a stream handed on whole (a relayed connection that a
// handshake reads next).
class PrefixConn final : public ForwardConn {
  public:
    PrefixConn(std::unique_ptr<Conn> conn, Bytes prefix)
        : ForwardConn(std::move(conn)), prefix_(std::move(prefix)) {}

    Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

  private:
    Bytes prefix_;
    std::size_t pos_ = 0;  // prefix bytes already read
};

}  // namespace base
