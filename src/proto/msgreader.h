// Reads the handshake's JSON messages from a connection, one object at a
// time, skipping white space between them. Its bytes come through a
// base::LineReader, so it may hold bytes beyond the last message; the record
// stream takes them over (afterHandshake) so that nothing is lost or read
// twice.
#pragma once

#include <cstddef>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "base/linereader.h"
#include "base/net.h"

namespace proto {

// The longest handshake message accepted, white space before it included. Our
// messages are a few hundred bytes; the cap keeps a peer from making the host
// buffer without bound.
inline constexpr std::size_t kMaxHandshakeMessage = 16384;

class MessageReader {
  public:
    explicit MessageReader(base::Conn& conn, std::size_t maxMessage = kMaxHandshakeMessage)
        : in_(conn, maxMessage), max_(maxMessage) {}

    // The next JSON object. End of stream before one starts is the
    // connection's own error; a value that is not an object, malformed JSON or
    // a message longer than the cap fails.
    base::Result<base::Json> Next();

    // Takes out the bytes read from the connection but not yet decoded.
    base::Bytes TakeBuffered();

  private:
    base::LineReader in_;
    std::size_t max_;
};

// The bytes the record stream reads before the connection: what the reader
// holds beyond the last message, less every leading CR and LF.
base::Bytes afterHandshake(MessageReader& reader);

}  // namespace proto
