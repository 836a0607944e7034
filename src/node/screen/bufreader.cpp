/*
 * Serves lines and raw bytes from one buffer, where pos_ to end_ holds what was received but not
 * yet handed out. ReadLine leaves everything after the newline there for Read to return first.
 */
#include "node/screen/bufreader.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace node {

BufReader::BufReader(base::Conn& conn, std::size_t size) : conn_(conn), buf_(size, '\0') {}

base::Status BufReader::Fill() {
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // ReadLine has taken every buffered byte before it calls this, so the whole buffer is free for
    // the read.
    auto n = conn_.Read({reinterpret_cast<std::uint8_t*>(buf_.data()) + end_, buf_.size() - end_});
    if (!n) return base::Fail(n.error());
    end_ += *n;
    return {};
}

base::Result<std::string> BufReader::ReadLine(std::size_t max) {
    std::string line;
    for (;;) {
        const std::string_view have(buf_.data() + pos_, end_ - pos_);
        const auto nl = have.find('\n');
        const std::size_t take = nl == std::string_view::npos ? have.size() : nl + 1;
        // Checked before appending, newline included: a line of exactly max bytes still passes.
        if (line.size() + take > max) {
            return base::Fail(base::Errorf("строка длиннее %d байт", max));
        }
        line.append(have.substr(0, take));
        pos_ += take;
        if (nl != std::string_view::npos) return line;
        if (auto st = Fill(); !st) return base::Fail(st.error());
    }
}

base::Result<std::size_t> BufReader::Read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    // An empty buffer is bypassed, so the caller's span is filled directly.
    if (pos_ == end_) return conn_.Read(buf);
    const std::size_t n = std::min(buf.size(), end_ - pos_);
    std::memcpy(buf.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace node
