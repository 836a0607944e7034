/*
 * Cuts a connection's byte stream into lines and serves leftover bytes raw. One buffer backs it
 * all: start_ to end_ is what has been read but not handed out, and scanned_, counted from start_,
 * marks how far the search for a line feed has got. Next searches that window and calls Fill for
 * more until a line, the cap or an error settles it. Views from Next and Buffered point into the
 * buffer, so a later Fill may move or reallocate the bytes under them.
 */
#include "base/linereader.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace base {
namespace {

// Every read asks for at least this much room.
constexpr std::size_t kBlock = 4096;

}  // namespace

LineReader::LineReader(Conn& conn, LineOptions opt) : conn_(&conn), opt_(std::move(opt)) {
    if (opt_.tooLong.empty()) opt_.tooLong = Format("строка длиннее %d байт", opt_.maxLine);
}

LineReader::LineReader(Conn& conn, std::size_t maxLine)
    : LineReader(conn, [maxLine] {
          LineOptions opt;
          opt.maxLine = maxLine;
          return opt;
      }()) {}

std::string_view LineReader::Buffered() const {
    return {reinterpret_cast<const char*>(buf_.data()) + start_, end_ - start_};
}

void LineReader::Consume(std::size_t n) {
    start_ += std::min(n, end_ - start_);
    // The count is relative to start_, which has just moved; a stale one could skip over a line
    // feed.
    scanned_ = 0;
}

Status LineReader::Fill() {
    const bool first = buf_.empty() && opt_.firstRead > kBlock;
    if (first) buf_.resize(opt_.firstRead);
    if (buf_.size() - end_ < kBlock) {
        // Unread bytes slide to the front before the buffer grows. scanned_ stays right, being an
        // offset from start_.
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        // Doubling alone would leave an empty buffer at 0, hence the second bound.
        if (buf_.size() - end_ < kBlock) buf_.resize(std::max(buf_.size() * 2, end_ + kBlock));
    }
    // Near the cap a read takes one block at most, so that a line that never
    // ends is refused having read little more than the cap. A larger first
    // read takes its whole room: its size is the caller's own bound.
    std::size_t want = buf_.size() - end_;
    const std::size_t held = end_ - start_;
    if (!first) {
        // With maxLine 10000, 8192 bytes held and 8192 free, 1809 more would prove the line too
        // long, so the read asks for one block, 4096.
        want = std::min(want,
                        held <= opt_.maxLine ? std::max(kBlock, opt_.maxLine + 1 - held) : kBlock);
    }
    auto n = conn_->Read({buf_.data() + end_, want});
    if (!n) return Fail(n.error());
    end_ += *n;
    return {};
}

std::string_view LineReader::take(std::size_t n, std::size_t skip) {
    std::string_view line(reinterpret_cast<const char*>(buf_.data()) + start_, n);
    // The view shrinks but n does not, so start_ still passes the carriage return.
    if (opt_.dropCR && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start_ += n + skip;
    scanned_ = 0;
    return line;
}

Result<std::string_view> LineReader::Next() {
    for (;;) {
        if (tooLong_) return Fail(Error(opt_.tooLong));
        const std::uint8_t* from = buf_.data() + start_ + scanned_;
        const std::size_t left = end_ - start_ - scanned_;
        const auto* lf =
            left == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(from, '\n', left));
        const std::size_t pending =
            lf != nullptr ? static_cast<std::size_t>(lf - (buf_.data() + start_)) : end_ - start_;
        // Checked with or without a line feed found, so a long line fails even when it arrived
        // whole.
        if (pending > opt_.maxLine) {
            tooLong_ = true;
            continue;
        }
        if (lf != nullptr) return take(pending, 1);
        // The next round searches just the bytes Fill adds.
        scanned_ = pending;
        if (eof_) {
            if (pending == 0) return Fail(Error("конец потока").WithTag(kEOF));
            return take(pending, 0);
        }
        if (auto st = Fill(); !st) {
            if (opt_.eofEndsLine && Is(st.error(), kEOF)) {
                // The next pass returns the unfinished line; the call after that finds nothing
                // pending and reports the end.
                eof_ = true;
                continue;
            }
            return Fail(st.error());
        }
    }
}

Result<std::string> LineReader::ReadLine() {
    auto line = Next();
    if (!line) return Fail(line.error());
    return std::string(*line);
}

Status LineReader::ReadFull(std::span<std::uint8_t> buf) {
    while (!buf.empty()) {
        auto n = Read(buf);
        if (!n) return Fail(n.error());
        buf = buf.subspan(*n);
    }
    return {};
}

Result<std::size_t> LineReader::Read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    // Buffered bytes and fresh ones are never mixed in one call, so a short count is normal;
    // ReadFull loops for that reason.
    if (start_ == end_) return conn_->Read(buf);
    const std::size_t n = std::min(buf.size(), end_ - start_);
    std::memcpy(buf.data(), buf_.data() + start_, n);
    Consume(n);
    return n;
}

Bytes LineReader::TakeBuffered() {
    Bytes rest(buf_.begin() + static_cast<std::ptrdiff_t>(start_),
               buf_.begin() + static_cast<std::ptrdiff_t>(end_));
    // buf_ keeps its size, so the larger first read does not happen again.
    start_ = end_ = 0;
    scanned_ = 0;
    return rest;
}

Result<std::size_t> PrefixConn::Read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    // Until the prefix is used up the connection is not touched, so these reads cannot block.
    if (pos_ == prefix_.size()) return Inner().Read(buf);
    const std::size_t n = std::min(buf.size(), prefix_.size() - pos_);
    std::memcpy(buf.data(), prefix_.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace base
