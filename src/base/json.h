// JSON reading and writing with the rules of our wire and file formats:
// key order kept where the format lists it, strict types on reading, keys
// matched without regard to case (last one wins), and output with <, > and &
// escaped. Nothing here throws.
//
// Every decoder reads the same way: ParseObject for a message, then a
// JsonFields over it for each field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/error.h"

namespace base {

using Json = nlohmann::ordered_json;

// The most keys one object may hold. Our messages carry a few dozen; the cap
// keeps what a peer's line costs to read in proportion to what it can mean.
inline constexpr std::size_t kMaxJsonKeys = 256;

// Parses one JSON text in time linear in its length. A syntax error, invalid
// UTF-8 or an object with more than kMaxJsonKeys keys is an error value. A
// key given twice keeps its first place and its last value.
Result<Json> ParseJson(std::string_view text);

// Parses a message: one JSON object, anything else is an error value.
Result<Json> ParseObject(std::string_view text);

// Compact (indent < 0) or indented output; invalid UTF-8 becomes U+FFFD.
std::string DumpJson(const Json& j, int indent = -1);

// Typed reading of one object's fields. A key is found by exact name, else
// case-insensitively; a key given twice counts with its last value. A null
// value leaves the target unchanged. A value of the wrong type (a string or a
// fraction where an integer belongs) fails.
class JsonFields {
  public:
    explicit JsonFields(const Json& obj) : obj_(obj) {}

    const Json* Find(std::string_view key) const;

    Status Str(std::string_view key, std::string& out) const;
    Status Int(std::string_view key, std::int64_t& out) const;
    Status Int(std::string_view key, int& out) const;
    Status Float(std::string_view key, double& out) const;
    Status Bool(std::string_view key, bool& out) const;
    // A byte field: standard padded base64; null or missing leaves out alone.
    Status Bytes(std::string_view key, base::Bytes& out) const;
    // A list of texts; a null item reads as "". A value that is not a list
    // fails and leaves out alone. An item of another type fails too, yet out
    // still gets the list with "" in its place, for readers that take what
    // they can.
    Status Texts(std::string_view key, std::vector<std::string>& out) const;

  private:
    const Json& obj_;
};

// A byte field's value: standard padded base64, null for no bytes.
Json JsonBytes(const base::Bytes& b);

// The same rules applied to a single value.
Result<std::int64_t> JsonInt(const Json& v, std::string_view what);
Result<std::string> JsonStr(const Json& v, std::string_view what);

}  // namespace base
