/*
 * Turns commands and state messages from JSON lines into structs, and state messages back into
 * lines. Encoding appends the fields one by one to a LineWriter, which leaves out most zero
 * values. Decoding parses the object once, then reads each known key into its field; the read
 * helpers here add 32-bit integers, integer lists and file lists to what JsonFields offers. One
 * bad field fails the whole line, so callers never get a half-filled struct. The key names in
 * EncodeStateMsg and DecodeStateMsg must stay in step.
 */
#include "node/cmd/proto.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/json.h"

namespace node {
namespace {

// Builds one object in key order, leaving zero values out where asked.
class LineWriter {
  public:
    LineWriter() { out_ = "{"; }

    void Str(std::string_view key, std::string_view v, bool omitEmpty = true) {
        if (omitEmpty && v.empty()) return;
        Key(key);
        // Dumping through the JSON library escapes quotes and newlines; a raw newline in clipboard
        // text, say, would end the line early.
        out_ += base::DumpJson(base::Json(std::string(v)));
    }
    void Int(std::string_view key, std::int64_t v, bool omitZero = true) {
        if (omitZero && v == 0) return;
        Key(key);
        out_ += std::to_string(v);
    }
    void Bool(std::string_view key, bool v) {
        if (!v) return;
        Key(key);
        out_ += "true";
    }
    void Strs(std::string_view key, const std::vector<std::string>& v) {
        if (v.empty()) return;
        Key(key);
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out_ += ',';
            out_ += base::DumpJson(base::Json(v[i]));
        }
        out_ += ']';
    }
    void Ints(std::string_view key, const std::vector<std::int64_t>& v) {
        if (v.empty()) return;
        Key(key);
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out_ += ',';
            out_ += std::to_string(v[i]);
        }
        out_ += ']';
    }
    void Files(std::string_view key, const std::vector<PromisedFile>& v) {
        if (v.empty()) return;
        Key(key);
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out_ += ',';
            // Each file is built by a writer of its own, so its commas are counted apart from the
            // outer object's. Path, name and size are written even when empty or zero, the
            // directory flag only when true: {"p":"a/b","n":"b","s":0}.
            LineWriter f;
            f.Str("p", v[i].Path, false);
            f.Str("n", v[i].Name, false);
            f.Int("s", v[i].Size, false);
            f.Bool("d", v[i].Dir);
            out_ += f.Object();
        }
        out_ += ']';
    }

    // Both endings return a copy and leave out_ open, without its closing brace. Object serves
    // nesting; Line adds the newline that separates messages on the connection.
    std::string Object() { return out_ + "}"; }
    std::string Line() { return out_ + "}\n"; }

  private:
    void Key(std::string_view key) {
        // A length of 1 means only the opening brace is there, so the first key gets no comma.
        // Keys are not escaped, so they must be plain literals.
        if (out_.size() > 1) out_ += ',';
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }

    std::string out_;
};

// A missing or null key succeeds and leaves out as it was, while an empty list empties it.
base::Status readInts(const base::JsonFields& f, std::string_view key,
                      std::vector<std::int64_t>& out) {
    const base::Json* v = f.Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return base::Fail(base::Errorf("json: %q is not a list", std::string(key)));
    // Collected aside and moved into out at the end, so a bad element leaves out unchanged.
    std::vector<std::int64_t> r;
    for (const auto& e : *v) {
        // A null element counts as 0 rather than being skipped, which keeps later positions:
        // [5,null,7] gives 5, 0, 7.
        if (e.is_null()) {
            r.push_back(0);
            continue;
        }
        auto n = base::JsonInt(e, key);
        if (!n) return base::Fail(n.error());
        r.push_back(*n);
    }
    out = std::move(r);
    return {};
}

base::Status readFiles(const base::JsonFields& f, std::string_view key,
                       std::vector<PromisedFile>& out) {
    const base::Json* v = f.Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return base::Fail(base::Errorf("json: %q is not a list", std::string(key)));
    std::vector<PromisedFile> r;
    for (const auto& e : *v) {
        PromisedFile pf;
        // A null element becomes a default PromisedFile, so the indexes of the files after it do
        // not shift.
        if (!e.is_null()) {
            if (!e.is_object()) {
                return base::Fail(base::Errorf("json: %q holds a non-object", std::string(key)));
            }
            base::JsonFields ef(e);
            // All four reads run before the first status is checked; an error drops the whole
            // list, not just this file.
            for (auto st : {ef.Str("p", pf.Path), ef.Str("n", pf.Name), ef.Int("s", pf.Size),
                            ef.Bool("d", pf.Dir)}) {
                if (!st) return st;
            }
        }
        r.push_back(std::move(pf));
    }
    out = std::move(r);
    return {};
}

// Reads through a plain int that starts from the present value; out is written only on success.
base::Status readInt32(const base::JsonFields& f, std::string_view key, std::int32_t& out) {
    int v = out;
    auto st = f.Int(key, v);
    if (st) out = v;
    return st;
}

}  // namespace

// The type and version are always written, everything else only when set: type "state", version 2
// and the rest zero give {"t":"state","v":2} and a newline.
std::string EncodeStateMsg(const StateMsg& m) {
    LineWriter w;
    w.Str("t", m.T, false);
    w.Int("v", m.V, false);
    w.Bool("m", m.M);
    w.Strs("udp", m.UDP);
    w.Bool("blocked", m.Blocked);
    w.Str("s", m.S);
    w.Bool("on", m.On);
    w.Str("error", m.Error);
    w.Int("cx", m.CX);
    w.Int("cy", m.CY);
    w.Files("f", m.F);
    w.Int("n", m.N);
    w.Str("name", m.Name);
    w.Int("num", m.Num);
    w.Bool("clipin", m.ClipIn);
    w.Str("o", m.O);
    w.Str("to", m.To);
    w.Ints("i", m.I);
    w.Str("what", m.What);
    w.Str("by", m.By);
    return w.Line();
}

base::Result<Cmd> DecodeCmd(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    base::JsonFields f(*j);
    Cmd c;
    // The braced list runs every read in order before the loop looks at a result, so the error
    // returned is that of the first failing key in this order.
    for (auto st :
         {f.Str("t", c.T), readInt32(f, "x", c.X), readInt32(f, "y", c.Y), readInt32(f, "d", c.D),
          f.Str("b", c.B), f.Str("k", c.K), f.Str("s", c.S), f.Int("v", c.V), f.Str("p", c.P),
          f.Bool("on", c.On), f.Texts("udp", c.UDP), f.Float("fx", c.FX), f.Float("fy", c.FY),
          f.Int("mon", c.Mon), readFiles(f, "f", c.F), f.Str("o", c.O), f.Str("error", c.Error)}) {
        if (!st) return base::Fail(st.error());
    }
    return c;
}

// A field added to StateMsg needs a read here and a write in EncodeStateMsg, or it is lost on the
// way.
base::Result<StateMsg> DecodeStateMsg(std::string_view line) {
    auto j = base::ParseObject(line);
    if (!j) return base::Fail(j.error());
    base::JsonFields f(*j);
    StateMsg m;
    for (auto st : {f.Str("t", m.T),
                    f.Int("v", m.V),
                    f.Bool("m", m.M),
                    f.Texts("udp", m.UDP),
                    f.Bool("blocked", m.Blocked),
                    f.Str("s", m.S),
                    f.Bool("on", m.On),
                    f.Str("error", m.Error),
                    readInt32(f, "cx", m.CX),
                    readInt32(f, "cy", m.CY),
                    readFiles(f, "f", m.F),
                    f.Int("n", m.N),
                    f.Str("name", m.Name),
                    f.Int("num", m.Num),
                    f.Bool("clipin", m.ClipIn),
                    f.Str("o", m.O),
                    f.Str("to", m.To),
                    readInts(f, "i", m.I),
                    f.Str("what", m.What),
                    f.Str("by", m.By)}) {
        if (!st) return base::Fail(st.error());
    }
    return m;
}

// Lines ending in CR LF are accepted, and so is a last line that the end of the stream cuts off
// without a newline. The length limit is the caller's choice.
base::LineOptions CmdLines(std::size_t maxLine) {
    base::LineOptions opt;
    opt.maxLine = maxLine;
    opt.dropCR = true;
    opt.eofEndsLine = true;
    return opt;
}

// Multiplying before dividing keeps the share of short lines: with 1 s per 32 KiB, 16384 bytes add
// 0.5 s and 65536 bytes add 2 s. Dividing the length first would give anything under 32 KiB no
// extra time.
std::chrono::nanoseconds LineWriteWait(std::size_t n, std::chrono::nanoseconds base,
                                       std::chrono::nanoseconds per32K) {
    // The product stays far inside 64 bits for lines of a few MiB.
    return base + per32K * static_cast<std::int64_t>(n) / 32768;
}

}  // namespace node
