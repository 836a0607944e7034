/*
 * Turns the file protocol's records into single lines of JSON and back, and builds the reply for
 * an operation's outcome. An encoder fills an object key by key and hands it to line, which ends
 * it with a line feed. A decoder parses the text into an object, reads the fields into a fresh
 * record and returns the first error instead of a partly filled record. Nothing is shared between
 * calls. Keys are spelled out separately in both directions, so a key renamed in an encoder alone
 * would be read by its decoder as missing, without an error.
 */
#include "node/files/proto.h"

#include "base/json.h"
#include "node/files/errors.h"

namespace node {
namespace {

// JSON escapes a line feed inside a string, so a file name that contains one does not split the
// record.
std::string line(const base::Json& j) {
    return base::DumpJson(j) + "\n";
}

base::Json entryJson(const FileEntry& e) {
    base::Json j = base::Json::object();
    j["name"] = e.Name;
    j["dir"] = e.Dir;
    j["size"] = e.Size;
    return j;
}

base::Result<base::Json> object(std::string_view text) {
    return base::ParseObject(text);
}

}  // namespace

std::string EncodeFileReq(const FileReq& r) {
    base::Json j = base::Json::object();
    j["op"] = r.Op;
    j["path"] = r.Path;
    j["size"] = r.Size;
    j["pw"] = r.Pw;
    if (!r.UDP.empty()) j["udp"] = r.UDP;
    if (!r.Name.empty()) j["name"] = r.Name;
    if (r.New) j["new"] = true;
    return line(j);
}

std::string EncodeListReply(const ListReply& r) {
    base::Json j = base::Json::object();
    j["path"] = r.Path;
    j["up"] = r.Up;
    // An empty folder is written as [] and a failed listing as null; DecodeListReply keeps the two
    // apart.
    if (r.Entries) {
        base::Json list = base::Json::array();
        for (const FileEntry& e : *r.Entries)
            list.push_back(entryJson(e));
        j["entries"] = std::move(list);
    } else {
        j["entries"] = nullptr;
    }
    if (!r.Error.empty()) j["error"] = r.Error;
    return line(j);
}

std::string EncodeGetReply(const GetReply& r) {
    base::Json j = base::Json::object();
    j["size"] = r.Size;
    if (r.Direct) j["direct"] = true;
    if (!r.Error.empty()) j["error"] = r.Error;
    return line(j);
}

std::string EncodeOpReply(const OpReply& r) {
    base::Json j = base::Json::object();
    // A failure carries no "ok" key, and the missing key is read back as false, so a bare {} does
    // not count as success.
    if (r.Ok) j["ok"] = true;
    if (!r.Path.empty()) j["path"] = r.Path;
    if (!r.Error.empty()) j["error"] = r.Error;
    if (!r.Code.empty()) j["code"] = r.Code;
    return line(j);
}

std::string EncodeErrorLine(std::string_view text) {
    base::Json j = base::Json::object();
    j["error"] = std::string(text);
    return line(j);
}

base::Result<FileReq> DecodeFileReq(std::string_view text) {
    auto j = object(text);
    if (!j) return base::Fail(j.error());
    base::JsonFields f(*j);
    FileReq r;
    // The list is built in full before the loop starts, so all the fields are read even if the
    // first is bad; the error returned is the earliest in this order, "op" before "size". Only
    // types are checked: an unknown operation name decodes well and is answered by the server.
    for (auto st :
         {f.Str("op", r.Op), f.Str("path", r.Path), f.Int("size", r.Size), f.Str("pw", r.Pw),
          f.Texts("udp", r.UDP), f.Str("name", r.Name), f.Bool("new", r.New)}) {
        if (!st) return base::Fail(st.error());
    }
    return r;
}

base::Result<ListReply> DecodeListReply(std::string_view text) {
    auto j = object(text);
    if (!j) return base::Fail(j.error());
    base::JsonFields f(*j);
    ListReply r;
    for (auto st : {f.Str("path", r.Path), f.Str("up", r.Up), f.Str("error", r.Error)}) {
        if (!st) return base::Fail(st.error());
    }
    // A missing key and null both leave Entries unset, which stands for a failed listing.
    if (const base::Json* list = f.Find("entries"); list != nullptr && !list->is_null()) {
        if (!list->is_array()) return base::Fail("entries: не список");
        std::vector<FileEntry> entries;
        for (const base::Json& item : *list) {
            // One bad element fails the whole reply, so a caller does not get a shortened list
            // that looks complete.
            if (!item.is_object()) return base::Fail("entries: элемент не объект");
            base::JsonFields ef(item);
            FileEntry e;
            for (auto st :
                 {ef.Str("name", e.Name), ef.Bool("dir", e.Dir), ef.Int("size", e.Size)}) {
                if (!st) return base::Fail(st.error());
            }
            entries.push_back(std::move(e));
        }
        // Set even when the array had no elements: [] gives an empty list, not an unset one.
        r.Entries = std::move(entries);
    }
    return r;
}

base::Result<GetReply> DecodeGetReply(std::string_view text) {
    auto j = object(text);
    if (!j) return base::Fail(j.error());
    base::JsonFields f(*j);
    GetReply r;
    for (auto st : {f.Int("size", r.Size), f.Bool("direct", r.Direct), f.Str("error", r.Error)}) {
        if (!st) return base::Fail(st.error());
    }
    return r;
}

base::Result<OpReply> DecodeOpReply(std::string_view text) {
    auto j = object(text);
    if (!j) return base::Fail(j.error());
    base::JsonFields f(*j);
    OpReply r;
    for (auto st : {f.Bool("ok", r.Ok), f.Str("path", r.Path), f.Str("error", r.Error),
                    f.Str("code", r.Code)}) {
        if (!st) return base::Fail(st.error());
    }
    return r;
}

OpReply opReply(const base::Status& outcome, std::string_view path) {
    OpReply r;
    if (outcome) {
        r.Ok = true;
        // May be empty, and EncodeOpReply then leaves the key out: a successful "mkdir" is
        // answered with {"ok":true} alone.
        r.Path = std::string(path);
        return r;
    }
    r.Error = outcome.error().Message();
    r.Code = ErrCode(outcome.error());
    return r;
}

}  // namespace node
