// The file protocol's records: one JSON object per line, keys in the order of
// the fields below. A field marked "omitted when empty" is left out when
// zero, false or empty; every other field is always written. Readers ignore
// unknown keys and read a missing key as zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace node {

// The request, one per connection.
struct FileReq {
    std::string Op;                // "op"
    std::string Path;              // "path"
    std::int64_t Size = 0;         // "size": content bytes the client sends
    std::string Pw;                // "pw": never read
    std::vector<std::string> UDP;  // "udp", omitted when empty
    std::string Name;              // "name", omitted when empty
    bool New = false;              // "new", omitted when false

    friend bool operator==(const FileReq&, const FileReq&) = default;
};

// One listed entry.
struct FileEntry {
    std::string Name;       // "name": at the top level the root's whole path
    bool Dir = false;       // "dir": a link to a folder counts as a folder
    std::int64_t Size = 0;  // "size"

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The answer to "list".
struct ListReply {
    std::string Path;                               // "path": empty at the top level
    std::string Up;                                 // "up"
    std::optional<std::vector<FileEntry>> Entries;  // "entries": null when listing failed
    std::string Error;                              // "error", omitted when empty

    friend bool operator==(const ListReply&, const ListReply&) = default;
};

// The answer to "get", the go-ahead of "put", the clipboard operations'
// answer; also {"error": ...} read as size 0 with an error.
struct GetReply {
    std::int64_t Size = 0;  // "size"
    bool Direct = false;    // "direct", omitted when false
    std::string Error;      // "error", omitted when empty

    friend bool operator==(const GetReply&, const GetReply&) = default;
};

// The answer to "mkdir", "remove", "rename" and an unknown operation; every
// key is omitted when empty.
struct OpReply {
    bool Ok = false;    // "ok"
    std::string Path;   // "path": "rename"'s new path
    std::string Error;  // "error"
    std::string Code;   // "code"

    friend bool operator==(const OpReply&, const OpReply&) = default;
};

// Encoded lines, line feed included.
std::string EncodeFileReq(const FileReq& r);
std::string EncodeListReply(const ListReply& r);
std::string EncodeGetReply(const GetReply& r);
std::string EncodeOpReply(const OpReply& r);
// {"error": text}: a failed "get" or "put" before or instead of content.
std::string EncodeErrorLine(std::string_view text);

// Decoders of one line (without its line feed). A text that is not a JSON
// object, or a value of the wrong type, is an error.
base::Result<FileReq> DecodeFileReq(std::string_view line);
base::Result<ListReply> DecodeListReply(std::string_view line);
base::Result<GetReply> DecodeGetReply(std::string_view line);
base::Result<OpReply> DecodeOpReply(std::string_view line);

// The answer for an operation's outcome: {"ok": true, "path": path} on
// success, else the error's text and its code (ErrCode).
OpReply opReply(const base::Status& outcome, std::string_view path);

}  // namespace node
