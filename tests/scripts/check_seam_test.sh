#!/usr/bin/env bash
# scripts/check-seam passes on this repository, and on a small tree it fails
# exactly when code under src uses a ForTests name or a ForTests name declared
# under src has no use under tests, bench or fuzz, naming the offending line.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-seam"
fail=0

if ! out=$("$check" "$root" 2>&1); then
    echo "the repository itself fails: $out"
    fail=1
fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
# The declarations every case starts from, each used by tests/t.cpp.
base() {
    rm -rf "${tree:?}"/*
    mkdir -p "$tree/src/node" "$tree/tests" "$tree/bench" "$tree/fuzz"
    cat >"$tree/src/node/peer.h" <<'H'
#pragma once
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
H
    cat >"$tree/src/node/peer.cpp" <<'C'
#include "node/peer.h"
namespace node {
int Peer::barForTests() const { return count; }
std::vector<int>
Peer::listForTests() { return {count}; }
void log() { say("barForTests() was called"); /* p.barForTests(); */ }
}  // namespace node
C
    cat >"$tree/tests/t.cpp" <<'T'
TEST(Peer, Seam) {
    node::Peer p;
    EXPECT_EQ(p.barForTests(), 0);
    EXPECT_EQ(&p.selfForTests(), &p);
    EXPECT_TRUE(node::Peer::listForTests().size() == 1);
    PeerForTests::poke(p);
}
T
}

# want file line text: the line is appended to file (created when missing);
# a fail must name file and the line's number.
cases=(
    "pass src/node/other.cpp int Other::sizeForTests() const { return 1; }|tests/u.cpp|auto n = o.sizeForTests();"
    "pass src/node/other.h int depthForTests() const;|bench/b.cpp|return x->depthForTests();"
    "pass src/node/other.h std::map<int, int> mapForTests();|fuzz/f.cpp|(void)node::mapForTests();"
    "fail src/node/other.cpp void f(node::Peer& p) { p.barForTests(); }"
    "fail src/node/other.cpp int f(const node::Peer* p) { return p->barForTests(); }"
    "fail src/node/other.cpp auto v = node::Peer::listForTests();"
    "fail src/node/other.cpp int f() { return node::Peer::listForTests().size(); }"
    "fail src/node/other.cpp void f(node::Peer& p) { g(1, p.selfForTests()); }"
    "fail src/node/other.h int quxForTests() const;"
    "fail src/node/other.cpp int node::Peer::quxForTests() const { return 2; }"
    # Names are whole: a longer or shorter name's use is not this one's.
    "pass src/node/other.cpp void f(node::Peer& p) { p.barForTestsNow(); }"
    "fail src/node/other.h int statusForTests();|tests/u.cpp|p.statusLineForTests(); p.xstatusForTests(); p.statusForTests_;"
    # A use only in a comment or a string is none.
    "fail src/node/other.h int bazForTests();|tests/u.cpp|// p.bazForTests();|tests/v.cpp|say(\"bazForTests()\");"
)
for c in "${cases[@]}"; do
    read -r want rest <<<"$c"
    base
    IFS='|' read -r -a parts <<<"$rest"
    first=${parts[0]} path=${first%% *}
    parts[0]=${first#* }
    planted=()
    # The first part is "path text"; further ones alternate path, text.
    printf '%s\n' "${parts[0]}" >>"$tree/$path"
    planted+=("$path:$(wc -l <"$tree/$path"):")
    for ((i = 1; i + 1 < ${#parts[@]}; i += 2)); do
        mkdir -p "$tree/$(dirname "${parts[i]}")"
        printf '%s\n' "${parts[i + 1]}" >>"$tree/${parts[i]}"
        [[ ${parts[i]} == src/* ]] && planted+=("${parts[i]}:$(wc -l <"$tree/${parts[i]}"):")
    done
    if out=$("$check" "$tree" 2>&1); then got=pass; else got=fail; fi
    if [[ $got != "$want" ]]; then
        echo "case '$rest': $got, want $want: $out"
        fail=1
    elif [[ $want == fail ]]; then
        for p in "${planted[@]}"; do
            if [[ $out != *"$p"* ]]; then
                echo "case '$rest': the report does not name $p: $out"
                fail=1
            fi
        done
    fi
done
exit $fail
