/*
 * Converts the handshake messages to JSON and back, and Line turns the JSON into wire text. The
 * parsers check only the shape and types of the fields; the protocol version, curve points and
 * proofs are judged by the handshake code.
 */
#include "proto/hello.h"

#include "base/format.h"

namespace proto {
namespace {

// Refuses valid JSON that is not an object, such as an array or a bare number, before a field is
// read from it.
base::Status NeedObject(const base::Json& j) {
    if (j.is_object()) return {};
    return base::Fail("json: message is not an object");
}

}  // namespace

base::Json ToJson(const clientHello& m) {
    base::Json j = base::Json::object();
    j["v"] = m.V;
    j["eph"] = base::JsonBytes(m.Eph);
    j["nc"] = base::JsonBytes(m.Nc);
    return j;
}

base::Json ToJson(const serverHello& m) {
    base::Json j = base::Json::object();
    j["v"] = m.V;
    j["eph"] = base::JsonBytes(m.Eph);
    j["id"] = base::JsonBytes(m.ID);
    j["ns"] = base::JsonBytes(m.Ns);
    j["salt"] = base::JsonBytes(m.Salt);
    j["pw"] = m.Pw;
    j["proof"] = base::JsonBytes(m.Proof);
    // Dial takes a non-empty error as a refusal, so an ordinary reply simply leaves the key out.
    if (!m.Error.empty()) j["error"] = m.Error;
    if (!m.Code.empty()) j["code"] = m.Code;
    return j;
}

base::Json ToJson(const clientAuth& m) {
    base::Json j = base::Json::object();
    j["proof"] = base::JsonBytes(m.Proof);
    return j;
}

base::Result<clientHello> parseClientHello(const base::Json& j) {
    clientHello m;
    const base::JsonFields f(j);
    base::Status s = NeedObject(j);
    // Each step runs only if the previous ones succeeded, so the first failure is the one
    // returned.
    if (s) s = f.Int("v", m.V);
    if (s) s = f.Bytes("eph", m.Eph);
    if (s) s = f.Bytes("nc", m.Nc);
    if (!s) return base::Fail(s.error());
    return m;
}

// A refusal also comes through here with null byte fields, which must read as empty, since Dial
// looks at Error only after parsing.
base::Result<serverHello> parseServerHello(const base::Json& j) {
    serverHello m;
    const base::JsonFields f(j);
    base::Status s = NeedObject(j);
    if (s) s = f.Int("v", m.V);
    if (s) s = f.Bytes("eph", m.Eph);
    if (s) s = f.Bytes("id", m.ID);
    if (s) s = f.Bytes("ns", m.Ns);
    if (s) s = f.Bytes("salt", m.Salt);
    if (s) s = f.Bool("pw", m.Pw);
    if (s) s = f.Bytes("proof", m.Proof);
    if (s) s = f.Str("error", m.Error);
    if (s) s = f.Str("code", m.Code);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<clientAuth> parseClientAuth(const base::Json& j) {
    clientAuth m;
    const base::JsonFields f(j);
    base::Status s = NeedObject(j);
    if (s) s = f.Bytes("proof", m.Proof);
    if (!s) return base::Fail(s.error());
    return m;
}

// JSON escapes line breaks inside strings, so the LF added here is the only one and marks the end
// of the message.
std::string Line(const base::Json& j) {
    return base::DumpJson(j) + "\n";
}

}  // namespace proto
