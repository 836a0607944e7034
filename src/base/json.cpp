/*
 * Parses JSON text into a tree, writes trees back as text and reads typed fields out of objects.
 * ParseJson runs the nlohmann SAX parser, whose events Builder turns into values; ParseObject adds
 * the check that the root is an object. The JsonFields readers look a key up with Find and convert
 * what they get. A missing or null field counts as success and leaves the caller's variable as it
 * was, while a value of the wrong type gives an error that names the field.
 */
#include "base/json.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace base {
namespace {

const char* KindName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::string:
            return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "number";
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::object:
            return "object";
        case Json::value_t::array:
            return "array";
        default:
            return "value";
    }
}

Error TypeError(const Json& v, std::string_view what, std::string_view want) {
    return Errorf("json: cannot unmarshal %s into field %q of type %s", KindName(v),
                  std::string(what), std::string(want));
}

// Builds the value as the parser reports it. An ordered object looks each
// new key up before adding it, so n keys would cost n² comparisons; here keys
// are appended as they come, and a repeated key is merged once its object is
// complete.
class Builder {
  public:
    explicit Builder(Json& root) : root_(root) {}

    // The event functions return true to go on; false makes sax_parse stop and return false
    // itself.
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t&) { return false; }  // not part of JSON text

    bool start_object(std::size_t) {
        // The empty container is put into its parent at once and filled in place through the
        // pointer kept in open_. That pointer stays valid because a parent gains no entries while
        // a child is open.
        Json* obj = place(Json::value_t::object);
        open_.push_back({obj, 0});
        return true;
    }

    bool key(std::string& k) {
        Open& top = open_.back();
        // Repeated keys count too, since they are merged only at the end of the object. This
        // bounds the list while it grows.
        if (++top.keys > kMaxJsonKeys) {
            error_ = Errorf("json: an object has more than %d keys", kMaxJsonKeys);
            return false;
        }
        auto& items = Items(*top.value);
        items.emplace_back(std::move(k), nullptr);
        // Appending may move the whole list, so the slot is taken anew after each key. It holds
        // null until the value arrives.
        slot_ = &items.back().second;
        return true;
    }

    bool end_object() {
        // Must come before the pop, which drops the pointer to the object. The children are closed
        // by now, so moving entries about leaves no pointer in open_ dangling.
        MergeRepeated(*open_.back().value);
        open_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        Json* arr = place(Json::value_t::array);
        open_.push_back({arr, 0});
        return true;
    }

    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = Errorf("json: %s", std::string(e.what()));
        return false;
    }

    const Error& error() const { return error_; }

  private:
    // The object's entries as the plain list they are stored in.
    using Entries = std::vector<std::pair<const std::string, Json>>;
    // Appending through the plain list type skips the key lookup of the object's own insertion.
    static Entries& Items(Json& obj) { return obj.get_ref<Json::object_t&>(); }

    // A repeated key keeps its first place and takes its last value.
    static void MergeRepeated(Json& obj) {
        Entries& items = Items(obj);
        if (items.size() < 2) return;
        // Positions are sorted instead of entries: equal keys become neighbours while the entries
        // keep their places.
        std::vector<std::size_t> order(items.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Stable, so a run of equal keys stays in place order.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return items[a].first < items[b].first;
        });
        std::vector<bool> drop(items.size(), false);
        bool any = false;
        // Position of the first entry in the current run of equal keys. For {"a":1,"b":2,"a":3}
        // the order is 0, 2, 1: entry 2 equals entry 0, so its 3 moves there and entry 2 is
        // dropped, leaving {"a":3,"b":2}.
        std::size_t runFirst = order[0];
        for (std::size_t i = 1; i < order.size(); ++i) {
            const std::size_t at = order[i];
            if (items[at].first != items[runFirst].first) {
                runFirst = at;
                continue;
            }
            items[runFirst].second = std::move(items[at].second);
            drop[at] = true;
            any = true;
        }
        if (!any) return;
        // Keys are const, so entries can't be shifted within their list. The remaining ones go
        // into a new object that replaces the old one, at the same address.
        Json::object_t kept;
        Entries& keptItems = kept;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!drop[i]) keptItems.emplace_back(items[i].first, std::move(items[i].second));
        }
        obj.get_ref<Json::object_t&>() = std::move(kept);
    }

    // Where the next value goes: the root, the end of the open list, or the
    // slot of the key just read.
    template <typename V>
    Json* place(V&& v) {
        if (open_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            // Growth may move earlier items, which is harmless: those are complete, and open_ no
            // longer points to them.
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        *slot_ = Json(std::forward<V>(v));
        return slot_;
    }

    template <typename V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    // A container still being filled; keys is counted for objects only.
    struct Open {
        Json* value;
        std::size_t keys;
    };

    Json& root_;
    std::vector<Open> open_;
    // Where the value of the latest key goes; meaningful only between a key and its value.
    Json* slot_ = nullptr;
    Error error_;
};

}  // namespace

Result<Json> ParseJson(std::string_view text) {
    Json root;
    Builder builder(root);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Fail(builder.error());
    } catch (const Json::exception& e) {
        return Fail(Errorf("json: %s", std::string(e.what())));
    }
    return root;
}

std::string DumpJson(const Json& j, int indent) {
    std::string raw;
    try {
        // Invalid UTF-8 inside strings is replaced by U+FFFD instead of making dump throw.
        raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return "null";
    }
    std::string out;
    out.reserve(raw.size() + 16);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // These characters only occur inside strings in the output, so
        // replacing them keeps the text valid JSON.
        if (c == '<') {
            out.append("\\u003c");
        } else if (c == '>') {
            out.append("\\u003e");
        } else if (c == '&') {
            out.append("\\u0026");
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                   (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            out.append(raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            // The separators U+2028 and U+2029 take three bytes; the loop's own step skips the
            // third.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Result<Json> ParseObject(std::string_view text) {
    auto j = ParseJson(text);
    if (!j) return Fail(j.error());
    if (!j->is_object()) return Fail("json: message is not an object");
    return j;
}

// An exact match wins wherever it stands. Failing that, a key equal apart from case is taken, the
// last one if there are several. The pointer refers into obj_ and is null when nothing fits or
// obj_ isn't an object.
const Json* JsonFields::Find(std::string_view key) const {
    if (!obj_.is_object()) return nullptr;
    const Json* exact = nullptr;
    const Json* folded = nullptr;
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
        if (it.key() == key) {
            exact = &it.value();
        } else if (EqualFold(it.key(), key)) {
            folded = &it.value();
        }
    }
    return exact != nullptr ? exact : folded;
}

Result<std::int64_t> JsonInt(const Json& v, std::string_view what) {
    // is_number_integer is true for unsigned values as well, hence the second test. Numbers held
    // as floating point are refused, even 1.0.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Values from 9223372036854775808 on don't fit and end in the type error.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return Fail(TypeError(v, what, "int64"));
}

Result<std::string> JsonStr(const Json& v, std::string_view what) {
    if (v.is_string()) return v.get<std::string>();
    return Fail(TypeError(v, what, "string"));
}

Status JsonFields::Str(std::string_view key, std::string& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    auto s = JsonStr(*v, key);
    if (!s) return Fail(s.error());
    out = std::move(*s);
    return {};
}

Status JsonFields::Int(std::string_view key, std::int64_t& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    auto n = JsonInt(*v, key);
    if (!n) return Fail(n.error());
    out = *n;
    return {};
}

Status JsonFields::Int(std::string_view key, int& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    auto n = JsonInt(*v, key);
    // A failed conversion and a value out of range give the same error: 3000000000 passes JsonInt
    // but is no int.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
        return Fail(TypeError(*v, key, "int"));
    }
    out = static_cast<int>(*n);
    return {};
}

Status JsonFields::Float(std::string_view key, double& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    // Integers are accepted too, so 3 reads as 3.0.
    if (!v->is_number()) return Fail(TypeError(*v, key, "float64"));
    out = v->get<double>();
    return {};
}

Status JsonFields::Bool(std::string_view key, bool& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_boolean()) return Fail(TypeError(*v, key, "bool"));
    out = v->get<bool>();
    return {};
}

Status JsonFields::Bytes(std::string_view key, base::Bytes& out) const {
    std::string text;
    if (auto s = Str(key, text); !s) return s;
    // Str succeeds with empty text for a missing or null field. Without this check that text would
    // decode to zero bytes and wipe out; an actual "" does just that.
    if (Find(key) == nullptr || Find(key)->is_null()) return {};
    auto bytes = Base64Decode(text);
    if (!bytes) return Fail(Errorf("illegal base64 data in field %q", std::string(key)));
    out = std::move(*bytes);
    return {};
}

Status JsonFields::Texts(std::string_view key, std::vector<std::string>& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return Fail(Errorf("json: field %q is not a list", std::string(key)));
    std::vector<std::string> texts;
    texts.reserve(v->size());
    // Keeps the first error while the loop goes on, and out is set even then. A bad item leaves an
    // empty string so that positions hold: ["a",1,"b"] gives "a", "", "b" and an error. A null
    // item gives an empty string without one.
    Status result;
    for (const Json& item : *v) {
        if (item.is_string()) {
            texts.push_back(item.get<std::string>());
            continue;
        }
        texts.emplace_back();
        if (!item.is_null() && result) result = Fail(TypeError(item, key, "string"));
    }
    out = std::move(texts);
    return result;
}

Json JsonBytes(const base::Bytes& b) {
    // Empty data is written as null, not as "". JsonFields::Bytes then leaves its target unchanged
    // on reading it.
    if (b.empty()) return nullptr;
    return Base64Encode(b);
}

}  // namespace base
