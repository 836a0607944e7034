#include "proto/hello.h"

#include "base/format.h"

namespace proto {
namespace {

base::Json BytesValue(const base::Bytes& b) {
    if (b.empty()) return nullptr;
    return base::Base64Encode(b);
}

base::Status ReadBytes(const base::JsonFields& f, std::string_view key, base::Bytes& out) {
    std::string text;
    if (auto s = f.Str(key, text); !s) return s;
    auto bytes = base::Base64Decode(text);
    if (!bytes)
        return base::Fail(base::Errorf("illegal base64 data in field %q", std::string(key)));
    out = std::move(*bytes);
    return {};
}

base::Status NeedObject(const base::Json& j) {
    if (j.is_object()) return {};
    return base::Fail("json: message is not an object");
}

}  // namespace

base::Json ToJson(const clientHello& m) {
    base::Json j = base::Json::object();
    j["v"] = m.V;
    j["eph"] = BytesValue(m.Eph);
    j["nc"] = BytesValue(m.Nc);
    return j;
}

base::Json ToJson(const serverHello& m) {
    base::Json j = base::Json::object();
    j["v"] = m.V;
    j["eph"] = BytesValue(m.Eph);
    j["id"] = BytesValue(m.ID);
    j["ns"] = BytesValue(m.Ns);
    j["salt"] = BytesValue(m.Salt);
    j["pw"] = m.Pw;
    j["proof"] = BytesValue(m.Proof);
    if (!m.Error.empty()) j["error"] = m.Error;
    if (!m.Code.empty()) j["code"] = m.Code;
    return j;
}

base::Json ToJson(const clientAuth& m) {
    base::Json j = base::Json::object();
    j["proof"] = BytesValue(m.Proof);
    return j;
}

base::Result<clientHello> parseClientHello(const base::Json& j) {
    clientHello m;
    const base::JsonFields f(j);
    base::Status s = NeedObject(j);
    if (s) s = f.Int("v", m.V);
    if (s) s = ReadBytes(f, "eph", m.Eph);
    if (s) s = ReadBytes(f, "nc", m.Nc);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<serverHello> parseServerHello(const base::Json& j) {
    serverHello m;
    const base::JsonFields f(j);
    base::Status s = NeedObject(j);
    if (s) s = f.Int("v", m.V);
    if (s) s = ReadBytes(f, "eph", m.Eph);
    if (s) s = ReadBytes(f, "id", m.ID);
    if (s) s = ReadBytes(f, "ns", m.Ns);
    if (s) s = ReadBytes(f, "salt", m.Salt);
    if (s) s = f.Bool("pw", m.Pw);
    if (s) s = ReadBytes(f, "proof", m.Proof);
    if (s) s = f.Str("error", m.Error);
    if (s) s = f.Str("code", m.Code);
    if (!s) return base::Fail(s.error());
    return m;
}

base::Result<clientAuth> parseClientAuth(const base::Json& j) {
    clientAuth m;
    const base::JsonFields f(j);
    base::Status s = NeedObject(j);
    if (s) s = ReadBytes(f, "proof", m.Proof);
    if (!s) return base::Fail(s.error());
    return m;
}

std::string Line(const base::Json& j) {
    return base::DumpJson(j) + "\n";
}

}  // namespace proto
