// The checks that keep a download inside its destination: a name passed as
// safe and allowed lands strictly inside any destination it is joined to,
// underDst accepts only paths whose clean form continues the destination's
// with something that does not climb out, and the clean-up is idempotent.
#include <cstdlib>
#include <string>

#include "node/files/xfernames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const auto cut = in.find('\0');
    const std::string a = in.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : in.substr(cut + 1);

    for (const std::string& s : {a, b}) {
        const std::string c = node::cleanLocal(s);
        if (node::cleanLocal(c) != c) std::abort();
    }

    const node::NameProblem p = node::downloadNameProblem(a);
    if (!p.Unsafe && !p.Err) {
        if (a.find_first_of("/\\") != std::string::npos || a == "." || a == "..") std::abort();
        for (const char* dst : {"/dst", "/", "rel", "."}) {
            if (!node::underDst(dst, node::joinLocal(dst, a))) std::abort();
        }
    }
    if (p.Unsafe && !p.Err) std::abort();

    if (node::underDst(a, b)) {
        const std::string d = node::cleanLocal(a);
        const std::string q = node::cleanLocal(b);
        if (q == d) std::abort();
        std::string rest = q;
        if (d == "/") {
            if (q.front() != '/') std::abort();
            rest = q.substr(1);
        } else if (d != ".") {
            if (!q.starts_with(d + "/")) std::abort();
            rest = q.substr(d.size() + 1);
        }
        if (rest.empty() || rest == ".." || rest.starts_with("../")) std::abort();
    }
    return 0;
}
