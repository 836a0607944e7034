#include "proto/msgreader.h"

#include <algorithm>

#include "base/format.h"

namespace proto {
namespace {

constexpr std::size_t kBlock = 4096;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

base::Status MessageReader::Fill() {
    const std::size_t old = buf_.size();
    buf_.resize(old + kBlock);
    auto n = conn_.Read({reinterpret_cast<std::uint8_t*>(buf_.data() + old), kBlock});
    buf_.resize(old + (n ? *n : 0));
    if (!n) return base::Fail(n.error());
    return {};
}

base::Result<base::Json> MessageReader::Next() {
    // Consumed bytes are dropped first, so buf_ holds at most one message
    // plus one block.
    buf_.erase(0, pos_);
    pos_ = 0;
    // White space already dropped counts against the cap too.
    std::size_t skipped = 0;
    const auto tooLong = [&] {
        return base::Fail(base::Errorf("сообщение длиннее %d байт", max_));
    };

    for (;;) {
        while (pos_ < buf_.size() && IsSpace(buf_[pos_]))
            ++pos_;
        if (skipped + pos_ > max_) return tooLong();
        if (pos_ < buf_.size()) break;
        skipped += pos_;
        buf_.clear();
        pos_ = 0;
        if (auto f = Fill(); !f) return base::Fail(f.error());
    }
    if (buf_[pos_] != '{') {
        return base::Fail(base::Errorf("json: invalid character %q looking for beginning of object",
                                       std::string(1, buf_[pos_])));
    }

    // The object ends at the brace that closes the first one; braces inside
    // strings do not count. The parser checks everything else.
    const std::size_t start = pos_;
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    std::size_t i = start;
    for (;;) {
        for (; i < buf_.size(); ++i) {
            const char c = buf_[i];
            if (inString) {
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) break;
            }
        }
        if (i < buf_.size()) break;
        if (skipped + i >= max_) return tooLong();
        if (auto f = Fill(); !f) {
            if (base::Is(f.error(), base::kEOF)) {
                return base::Fail(base::Error("unexpected EOF").WithTag(base::kEOF));
            }
            return base::Fail(f.error());
        }
    }
    const std::size_t end = i + 1;
    if (skipped + end > max_) return tooLong();
    pos_ = end;
    return base::ParseJson(std::string_view(buf_).substr(start, end - start));
}

base::Bytes MessageReader::TakeBuffered() {
    base::Bytes rest(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end());
    buf_.clear();
    pos_ = 0;
    return rest;
}

base::Bytes afterHandshake(MessageReader& reader) {
    base::Bytes rest = reader.TakeBuffered();
    const auto first = std::find_if(rest.begin(), rest.end(),
                                    [](std::uint8_t b) { return b != '\r' && b != '\n'; });
    rest.erase(rest.begin(), first);
    return rest;
}

}  // namespace proto
