#!/usr/bin/env python3
"""scripts/check-seam passes on this repository, and on a small tree it fails
exactly when code under src uses a ForTests name or a ForTests name declared
under src has no use under tests, bench or fuzz, naming the offending line."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-seam")

# Every case starts from these: declarations under src, each used by a test.
BASE = {
    "src/node/peer.h": """#pragma once
// barForTests and quxForTests in a comment are no use.
namespace node {
struct Peer {
    int barForTests() const;
    const Peer& selfForTests() const { return *this; }
    static std::vector<int> listForTests();
    int count = 0;
    friend struct PeerForTests;
};
}  // namespace node
""",
    "src/node/peer.cpp": """#include "node/peer.h"
namespace node {
int Peer::barForTests() const { return count; }
std::vector<int>
Peer::listForTests() { return {count}; }
void log() { say("barForTests() was called"); /* p.barForTests(); */ }
}  // namespace node
""",
    "tests/t.cpp": """TEST(Peer, Seam) {
    node::Peer p;
    EXPECT_EQ(p.barForTests(), 0);
    EXPECT_EQ(&p.selfForTests(), &p);
    EXPECT_TRUE(node::Peer::listForTests().size() == 1);
    PeerForTests::poke(p);
}
""",
}

# (want, lines): each line (path, text) is appended to its file; a failing
# case must name every planted line under src.
CASES = [
    ("pass", [("src/node/other.cpp", "int Other::sizeForTests() const { return 1; }"),
              ("tests/u.cpp", "auto n = o.sizeForTests();")]),
    ("pass", [("src/node/other.h", "int depthForTests() const;"),
              ("bench/b.cpp", "return x->depthForTests();")]),
    ("pass", [("src/node/other.h", "std::map<int, int> mapForTests();"),
              ("fuzz/f.cpp", "(void)node::mapForTests();")]),
    ("fail", [("src/node/other.cpp", "void f(node::Peer& p) { p.barForTests(); }")]),
    ("fail", [("src/node/other.cpp", "int f(const node::Peer* p) { return p->barForTests(); }")]),
    ("fail", [("src/node/other.cpp", "auto v = node::Peer::listForTests();")]),
    ("fail", [("src/node/other.cpp", "int f() { return node::Peer::listForTests().size(); }")]),
    ("fail", [("src/node/other.cpp", "void f(node::Peer& p) { g(1, p.selfForTests()); }")]),
    ("fail", [("src/node/other.h", "int quxForTests() const;")]),
    ("fail", [("src/node/other.cpp", "int node::Peer::quxForTests() const { return 2; }")]),
    # Names are whole: a longer or shorter name's use is not this one's.
    ("pass", [("src/node/other.cpp", "void f(node::Peer& p) { p.barForTestsNow(); }")]),
    ("fail", [("src/node/other.h", "int statusForTests();"),
              ("tests/u.cpp", "p.statusLineForTests(); p.xstatusForTests(); p.statusForTests_;")]),
    # A use only in a comment or a string is none.
    ("fail", [("src/node/other.h", "int bazForTests();"),
              ("tests/u.cpp", "// p.bazForTests();"),
              ("tests/v.cpp", 'say("bazForTests()");')]),
]


def run(root):
    r = subprocess.run([CHECK, root], capture_output=True, text=True)
    return r.returncode, r.stderr


def main():
    failures = []
    code, out = run(ROOT)
    if code != 0:
        failures.append(f"the repository itself fails: {out}")
    for want, lines in CASES:
        with tempfile.TemporaryDirectory() as tree:
            files = dict(BASE)
            planted = []
            for path, text in lines:
                files[path] = files.get(path, "") + text + "\n"
                if path.startswith("src/"):
                    planted.append(f"{path}:{files[path].count(chr(10))}:")
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                with open(os.path.join(tree, path), "w", encoding="utf-8") as f:
                    f.write(text)
            code, out = run(tree)
            got = "pass" if code == 0 else "fail"
            if got != want:
                failures.append(f"case {lines}: {got}, want {want}: {out}")
            elif want == "fail":
                failures += [f"case {lines}: the report does not name {p}: {out}"
                             for p in planted if p not in out]
    print("\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
