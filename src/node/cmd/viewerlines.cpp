/*
 * Turns command records into lines for the host, using recycled buffers. MarshalCmd takes a buffer
 * from the pool and fills it through the Encode overload for the record's type; whoever receives
 * the buffer owns it and hands it back with PutCmdBuf. EncodeScroll rewrites a buffer the caller
 * already has.
 */
#include "node/cmd/viewerlines.h"

#include <cmath>
#include <mutex>

#include "base/json.h"

namespace node {
namespace {

// Idle buffers kept for reuse. A burst of posts may take many at once; the
// pool keeps a few dozen back, and none that grew large for one long text.
constexpr std::size_t kPoolKeep = 64;
constexpr std::size_t kPoolBufMax = 64 * 1024;

struct Pool {
    std::mutex mu;
    std::vector<CmdBufPtr> idle;
};

Pool& pool() {
    static Pool* p = new Pool;  // lives to the process end: threads may post at exit
    return *p;
}

base::Json files(const std::vector<PromisedFile>& f) {
    base::Json out = base::Json::array();
    for (const auto& pf : f) {
        base::Json j = base::Json::object();
        j["p"] = pf.Path;
        j["n"] = pf.Name;
        j["s"] = pf.Size;
        if (pf.Dir) j["d"] = true;
        out.push_back(std::move(j));
    }
    return out;
}

// std::visit needs an overload for each alternative of CmdRecord, so a record type added there
// without one here does not compile.
struct Encode {
    base::Json operator()(const CmdMoveTo& c) const {
        return {{"t", c.T}, {"fx", c.FX}, {"fy", c.FY}, {"mon", c.Mon}};
    }
    base::Json operator()(const CmdButton& c) const { return {{"t", c.T}, {"b", c.B}}; }
    base::Json operator()(const CmdKey& c) const { return {{"t", c.T}, {"k", c.K}}; }
    base::Json operator()(const CmdScroll& c) const { return {{"t", c.T}, {"d", c.D}}; }
    base::Json operator()(const CmdText& c) const { return {{"t", c.T}, {"s", c.S}}; }
    base::Json operator()(const CmdPlain& c) const {
        base::Json j = base::Json::object();
        j["t"] = c.T;
        return j;
    }
    base::Json operator()(const CmdClipFiles& c) const {
        base::Json j = base::Json::object();
        j["t"] = c.T;
        j["o"] = c.O;
        j["f"] = files(c.F);
        return j;
    }
    base::Json operator()(const CmdClipDone& c) const {
        base::Json j = base::Json::object();
        j["t"] = c.T;
        j["o"] = c.O;
        if (!c.Error.empty()) j["error"] = c.Error;
        return j;
    }
};

}  // namespace

CmdBufPtr TakeCmdBuf() {
    Pool& p = pool();
    {
        std::lock_guard lock(p.mu);
        if (!p.idle.empty()) {
            CmdBufPtr b = std::move(p.idle.back());
            p.idle.pop_back();
            b->line.clear();
            return b;
        }
    }
    return std::make_unique<CmdBuf>();
}

void PutCmdBuf(CmdBufPtr b) {
    // Capacity decides, not the current length: a buffer that once grew for a text of 100000 bytes
    // is freed even if its line is short now.
    if (!b || b->line.capacity() > kPoolBufMax) return;
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    // With 64 buffers already idle, b is not moved and is freed on return.
    if (p.idle.size() < kPoolKeep) p.idle.push_back(std::move(b));
}

base::Result<CmdBufPtr> MarshalCmd(const CmdRecord& rec) {
    if (const auto* m = std::get_if<CmdMoveTo>(&rec)) {
        // Checked before a buffer is taken, so a failure has none to give back.
        if (!std::isfinite(m->FX) || !std::isfinite(m->FY)) {
            return base::Fail("json: неподдерживаемое значение дроби");
        }
    }
    CmdBufPtr b = TakeCmdBuf();
    b->line.append(base::DumpJson(std::visit(Encode{}, rec)));
    b->line += '\n';
    return b;
}

void EncodeScroll(CmdBuf& b, std::int64_t d) {
    b.line.clear();
    // An integer needs no escaping and cannot be refused, so the line is put together without a
    // JSON value and there is no failure to report: d = -3 gives {"t":"scroll","d":-3}.
    b.line += R"({"t":"scroll","d":)";
    b.line += std::to_string(d);
    b.line += "}\n";
}

}  // namespace node
