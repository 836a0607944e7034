// A buffered reader over a connection: the screen stream reads the viewer's
// request line through it and then hands it, with whatever it already holds,
// to the acknowledgement reader, so that no byte is lost between the two.
//
// One reader thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/net.h"

namespace node {

class BufReader {
  public:
    explicit BufReader(base::Conn& conn, std::size_t size = 4096);

    // Reads up to and including the first "\n". Fails with the connection's
    // error (a stream that ends before the newline included), or when max
    // bytes have arrived without a newline.
    base::Result<std::string> ReadLine(std::size_t max);

    // Buffered bytes first; otherwise one read of the connection.
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf);

    base::Conn& Conn() const { return conn_; }

  private:
    base::Status Fill();

    base::Conn& conn_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace node
