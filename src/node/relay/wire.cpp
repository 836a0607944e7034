/*
 * Converts relay messages between structs and JSON lines, and holds the helpers for addresses,
 * refusals and line limits that the relay code shares. Outgoing messages pass through ToJson and
 * then relayLine; incoming lines go from a LineReader set up by RelayLines to the parser for the
 * expected message. The parsers check JSON shape and value types only, so judging the contents,
 * such as a false "ok" or an unfamiliar command, is left to their callers. The functions keep no
 * state between calls.
 */
#include "node/relay/wire.h"

#include "base/format.h"
#include "base/text.h"
#include "proto/refusal.h"

namespace node {

// Surrounding blanks are dropped first, so a text of spaces counts as empty. "box" becomes
// "box:8890", while " box:9000 " comes back as "box:9000".
std::string RelayAddr(std::string_view text) {
    const std::string t = base::TrimSpace(text);
    if (t.empty()) return {};
    if (base::SplitHostPort(t)) return t;
    return base::JoinHostPort(t, kRelayPort);
}

// The role and version are written every time; other fields are left out at their empty value, so
// a hello with Num 0 has no "num" key. A field added to relayHello needs a line here and one in
// the parser, or it is silently lost on the way.
base::Json ToJson(const relayHello& m) {
    base::Json j = base::Json::object();
    j["role"] = m.Role;
    j["ver"] = m.Ver;
    if (!m.ID.empty()) j["id"] = m.ID;
    if (!m.Name.empty()) j["name"] = m.Name;
    if (m.Auth) j["auth"] = true;
    if (!m.Session.empty()) j["session"] = m.Session;
    if (!m.Key.empty()) j["key"] = base::JsonBytes(m.Key);
    if (m.Num != 0) j["num"] = m.Num;
    if (!m.Service.empty()) j["service"] = m.Service;
    if (!m.IDs.empty()) j["ids"] = m.IDs;
    return j;
}

base::Json ToJson(const relayReply& m) {
    base::Json j = base::Json::object();
    // Written even when false, so a refusal is explicit on the wire.
    j["ok"] = m.OK;
    if (!m.Error.empty()) j["error"] = m.Error;
    if (!m.Code.empty()) j["code"] = m.Code;
    if (!m.Challenge.empty()) j["challenge"] = base::JsonBytes(m.Challenge);
    if (!m.Key.empty()) j["key"] = base::JsonBytes(m.Key);
    if (m.Num != 0) j["num"] = m.Num;
    if (!m.ID.empty()) j["id"] = m.ID;
    if (!m.Name.empty()) j["name"] = m.Name;
    if (m.Auth) j["auth"] = true;
    return j;
}

base::Json ToJson(const relayProof& m) {
    base::Json j = base::Json::object();
    j["proof"] = base::JsonBytes(m.Proof);
    return j;
}

// All three keys are written, even with empty values, unlike the optional keys of the hello and
// the reply.
base::Json ToJson(const relayCommand& m) {
    base::Json j = base::Json::object();
    j["cmd"] = m.Cmd;
    j["session"] = m.Session;
    j["service"] = m.Service;
    return j;
}

base::Json ToJson(const relayAuthFail& m) {
    base::Json j = base::Json::object();
    j["cmd"] = m.Cmd;
    j["session"] = m.Session;
    return j;
}

// Nothing is left out here: a successful answer still carries empty "error" and "code" texts.
base::Json ToJson(const relayCheckReply& m) {
    base::Json j = base::Json::object();
    j["ok"] = m.OK;
    j["error"] = m.Error;
    j["code"] = m.Code;
    // Starting from an array rather than a default value makes an empty list go out as [] and not
    // as null.
    base::Json pcs = base::Json::array();
    for (const relayCheckPC& pc : m.PCs) {
        base::Json p = base::Json::object();
        p["id"] = pc.ID;
        p["num"] = pc.Num;
        p["name"] = pc.Name;
        p["auth"] = pc.Auth;
        p["online"] = pc.Online;
        pcs.push_back(std::move(p));
    }
    j["pcs"] = std::move(pcs);
    return j;
}

base::Result<relayHello> parseRelayHelloForTests(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayHello m;
    m.Ver = 0;  // a missing "ver" is not version 1
    const base::JsonFields f(*j);
    // Each read runs only if those before it succeeded, so s keeps the first error and the fields
    // after it are not touched. The other parsers chain their reads in the same way.
    base::Status s = f.Str("role", m.Role);
    if (s) s = f.Int("ver", m.Ver);
    if (s) s = f.Str("id", m.ID);
    if (s) s = f.Str("name", m.Name);
    if (s) s = f.Bool("auth", m.Auth);
    if (s) s = f.Str("session", m.Session);
    if (s) s = f.Bytes("key", m.Key);
    if (s) s = f.Int("num", m.Num);
    if (s) s = f.Str("service", m.Service);
    if (s) s = f.Texts("ids", m.IDs);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<relayReply> parseRelayReply(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayReply m;
    const base::JsonFields f(*j);
    // OK starts as false, so an answer without "ok" is treated as a refusal and not as consent.
    base::Status s = f.Bool("ok", m.OK);
    if (s) s = f.Str("error", m.Error);
    if (s) s = f.Str("code", m.Code);
    if (s) s = f.Bytes("challenge", m.Challenge);
    if (s) s = f.Bytes("key", m.Key);
    if (s) s = f.Int("num", m.Num);
    if (s) s = f.Str("id", m.ID);
    if (s) s = f.Str("name", m.Name);
    if (s) s = f.Bool("auth", m.Auth);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<relayProof> parseRelayProofForTests(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayProof m;
    if (auto s = base::JsonFields(*j).Bytes("proof", m.Proof); !s) return base::Fail(s.error());
    return m;
}

// An object without "cmd" still parses and gives an empty Cmd; success here does not mean that the
// command is a known one.
base::Result<relayCommand> parseRelayCommand(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayCommand m;
    const base::JsonFields f(*j);
    base::Status s = f.Str("cmd", m.Cmd);
    if (s) s = f.Str("session", m.Session);
    if (s) s = f.Str("service", m.Service);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<relayAuthFail> parseRelayAuthFailForTests(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayAuthFail m;
    m.Cmd.clear();  // a missing "cmd" is not an authfail
    const base::JsonFields f(*j);
    base::Status s = f.Str("cmd", m.Cmd);
    if (s) s = f.Str("session", m.Session);
    if (!s) return base::Fail(s.error());
    return m;
}

// The outcome fields are read before the list, so a refusal that carries no "pcs" still delivers
// its code and text.
base::Result<relayCheckReply> parseRelayCheckReply(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    relayCheckReply m;
    const base::JsonFields f(*j);
    base::Status s = f.Bool("ok", m.OK);
    if (s) s = f.Str("error", m.Error);
    if (s) s = f.Str("code", m.Code);
    if (!s) return base::Fail(s.error());
    const base::Json* pcs = f.Find("pcs");
    // A missing or null list counts as empty, but any other value that is not an array is an
    // error.
    if (pcs == nullptr || pcs->is_null()) return m;
    if (!pcs->is_array()) return base::Fail("json: field \"pcs\" is not a list");
    for (const base::Json& item : *pcs) {
        if (!item.is_object()) return base::Fail("json: an entry of \"pcs\" is not an object");
        // One malformed entry fails the whole answer, including the entries already read, so
        // callers never see a partial list.
        relayCheckPC pc;
        const base::JsonFields p(item);
        s = p.Str("id", pc.ID);
        if (s) s = p.Int("num", pc.Num);
        if (s) s = p.Str("name", pc.Name);
        if (s) s = p.Bool("auth", pc.Auth);
        if (s) s = p.Bool("online", pc.Online);
        if (!s) return base::Fail(s.error());
        m.PCs.push_back(std::move(pc));
    }
    return m;
}

// JSON escapes line feeds inside strings, so the one added here is the only one in the line and
// marks its end even if a name contains a line break.
std::string relayLine(const base::Json& j) {
    std::string line = base::DumpJson(j);
    line.push_back('\n');
    return line;
}

base::Error relayRefused(std::string_view code, std::string_view text) {
    const base::Error why(text.empty() ? std::string("посредник отказал без объяснения")
                                       : std::string(text));
    // The mapping gets the relay's own text, even when empty; the stand-by wording in why is only
    // for the reader and must not influence the code.
    return proto::Refuse(proto::CodeFromRelay(code, text), why);
}

base::LineOptions RelayLines(std::size_t max) {
    base::LineOptions opt;
    opt.maxLine = max;
    // The message names the limit in force: 65536 for ordinary lines, 1048576 for the online
    // check.
    opt.tooLong = base::Format("строка от посредника длиннее %d байт", max);
    return opt;
}

}  // namespace node
