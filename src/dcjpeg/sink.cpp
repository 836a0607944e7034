/*
 * Collects output in memory or passes it through a fixed buffer to another sink. The buffered
 * writer keeps its first error and returns it from each later Write and Flush; bytes still
 * buffered reach the sink only through a Flush.
 */
#include "dcjpeg/sink.h"

#include <cstring>

namespace dcjpeg {

base::Result<std::size_t> VectorSink::Write(std::span<const std::uint8_t> p) {
    v_.insert(v_.end(), p.begin(), p.end());
    return p.size();
}

base::Result<std::size_t> bufferedWriter::Write(std::span<const std::uint8_t> p) {
    std::size_t written = 0;
    // Strictly greater: a run that exactly fills the free space is only copied, and goes out with
    // a later call.
    while (p.size() > kSize - n_ && !failed_) {
        std::size_t n;
        if (n_ == 0) {
            // Large run, empty buffer: write it straight through.
            auto r = dst_.Write(p);
            if (!r) {
                failed_ = true;
                err_ = r.error();
                n = 0;
            } else {
                n = *r;
            }
        } else {
            n = kSize - n_;
            std::memcpy(buf_ + n_, p.data(), n);
            // Flush either empties the full buffer or sets failed_, which ends the loop.
            n_ += n;
            (void)Flush();
        }
        written += n;
        p = p.subspan(n);
    }
    if (failed_) return base::Fail(err_);
    std::memcpy(buf_ + n_, p.data(), p.size());
    n_ += p.size();
    return written + p.size();
}

base::Status bufferedWriter::Flush() {
    if (failed_) return base::Fail(err_);
    if (n_ == 0) return {};
    auto r = dst_.Write(std::span<const std::uint8_t>(buf_, n_));
    if (r && *r >= n_) {
        n_ = 0;
        return {};
    }
    std::size_t n = r ? *r : 0;
    if (n > 0) {
        // After a partial write the unsent bytes move to the front, so n_ counts only what the
        // sink did not take.
        std::memmove(buf_, buf_ + n, n_ - n);
        n_ -= n;
    }
    failed_ = true;
    err_ = r ? base::Error("short write") : r.error();
    return base::Fail(err_);
}

}  // namespace dcjpeg
