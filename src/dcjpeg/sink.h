// Byte sinks the JPEG writer writes into.
//
// dcjpeg::Encode accepts any Sink. A sink that also offers Flush (a
// dcjpeg::writer) is written to directly; any other sink is wrapped in a
// 4096-byte buffered writer that Encode flushes at the end. A sink belongs to
// one encode at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace dcjpeg {

// Any byte sink: Write takes the whole run or reports how much it took and why
// it stopped.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual base::Result<std::size_t> Write(std::span<const std::uint8_t> p) = 0;
};

// The sink the encoder writes to.
class writer : public Sink {
  public:
    virtual base::Status Flush() = 0;
};

// A growable in-memory byte buffer as a plain sink: appends to the vector it
// refers to, which must outlive it. Never fails.
class VectorSink : public Sink {
  public:
    explicit VectorSink(std::vector<std::uint8_t>& v) : v_(v) {}
    base::Result<std::size_t> Write(std::span<const std::uint8_t> p) override;

  private:
    std::vector<std::uint8_t>& v_;
};

// A buffered writer over any sink, with Go's bufio semantics: a run larger
// than the free room goes straight to the sink when the buffer is empty; the
// first error of the sink sticks and fails every later call.
class bufferedWriter : public writer {
  public:
    static constexpr std::size_t kSize = 4096;

    explicit bufferedWriter(Sink& dst) : dst_(dst) {}
    base::Result<std::size_t> Write(std::span<const std::uint8_t> p) override;
    base::Status Flush() override;

  private:
    Sink& dst_;
    std::size_t n_ = 0;
    bool failed_ = false;
    base::Error err_;
    std::uint8_t buf_[kSize];
};

}  // namespace dcjpeg
