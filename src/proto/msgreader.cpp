/*
 * Cuts one JSON object at a time out of a buffered byte stream. Next drops leading white space,
 * finds the closing brace by counting brackets, and parses exactly that stretch, leaving later
 * bytes in the buffer. Once the last message is read, afterHandshake empties the buffer for the
 * record stream, so calling Next on that reader afterwards would miss those bytes.
 */
#include "proto/msgreader.h"

#include <algorithm>

#include "base/format.h"

namespace proto {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

base::Result<base::Json> MessageReader::Next() {
    // White space before the object counts against the cap too.
    std::size_t skipped = 0;
    const auto tooLong = [&] {
        return base::Fail(base::Errorf("сообщение длиннее %d байт", max_));
    };

    for (;;) {
        const std::string_view have = in_.Buffered();
        const std::size_t space =
            std::find_if_not(have.begin(), have.end(), IsSpace) - have.begin();
        // Consumed at once so that white space does not pile up in the buffer; skipped keeps the
        // count for the cap.
        in_.Consume(space);
        skipped += space;
        if (skipped > max_) return tooLong();
        if (space < have.size()) break;
        if (auto f = in_.Fill(); !f) return base::Fail(f.error());
    }
    if (const char first = in_.Buffered()[0]; first != '{') {
        return base::Fail(base::Errorf("json: invalid character %q looking for beginning of object",
                                       std::string(1, first)));
    }

    // The object ends at the brace that closes the first one; braces inside
    // strings do not count. The parser checks everything else.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    // Kept across fills, so bytes already scanned are not scanned again. Nothing is consumed in
    // this loop, so the index stays right.
    std::size_t i = 0;
    for (;;) {
        const std::string_view have = in_.Buffered();
        for (; i < have.size(); ++i) {
            const char c = have[i];
            if (inString) {
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    // The next character is taken literally, so an escaped quote does not end the
                    // string.
                    escaped = true;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // Depth is at least 1 here, as the first character is a brace. In {"a":[1]} it
                // goes 1, 2, 1, 0 and stops at index 8, so end is 9. Mismatched kinds count alike
                // and are left to the parser.
                if (--depth == 0) break;
            }
        }
        if (i < have.size()) break;
        // The object still lacks at least one byte, so reaching the cap already means too long.
        if (skipped + i >= max_) return tooLong();
        if (auto f = in_.Fill(); !f) {
            // Ending inside an object gets its own text but keeps the kEOF tag for callers that
            // test for it.
            if (base::Is(f.error(), base::kEOF)) {
                return base::Fail(base::Error("unexpected EOF").WithTag(base::kEOF));
            }
            return base::Fail(f.error());
        }
    }
    const std::size_t end = i + 1;
    if (skipped + end > max_) return tooLong();
    auto message = base::ParseJson(in_.Buffered().substr(0, end));
    // Consumed even when parsing failed, and only after the parser has used the view.
    in_.Consume(end);
    return message;
}

base::Bytes MessageReader::TakeBuffered() {
    return in_.TakeBuffered();
}

base::Bytes afterHandshake(MessageReader& reader) {
    base::Bytes rest = reader.TakeBuffered();
    const auto first = std::find_if(rest.begin(), rest.end(),
                                    [](std::uint8_t b) { return b != '\r' && b != '\n'; });
    // Space and tab stay, unlike in Next: they may be record bytes.
    rest.erase(rest.begin(), first);
    return rest;
}

}  // namespace proto
