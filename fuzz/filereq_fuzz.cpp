// The file service's request line as it is read: a line of at most the
// service's cap, the request decoded, its path cleaned, and the target of a
// guarded operation taken from it. Cleaning is idempotent, a cleaned path
// holds no empty, "." or (when absolute) ".." component, a target is an
// absolute folder and one component that join back into the cleaned path,
// and a decoded request survives its own encoding. The peer's UDP
// candidates keep at most 16 numeric IPv4 addresses that may be probed.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>

#include "base/linereader.h"
#include "memconn.h"
#include "node/files/localpaths.h"
#include "node/files/proto.h"
#include "node/files/server.h"
#include "node/udp/endpoints.h"

namespace {

void checkCandidates(const std::vector<std::string>& texts) {
    const auto addrs = node::ParseEndpoints(texts);
    if (addrs.size() > 16) std::abort();
    for (const base::SockAddr& a : addrs) {
        if (a.ss.ss_family != AF_INET) std::abort();
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a.ss);
        const std::uint32_t ip = ntohl(in->sin_addr.s_addr);
        if (in->sin_port == 0 || ip == 0 || ip == 0xFFFFFFFFu || (ip >> 28) == 0xE) std::abort();
    }
}

void checkClean(const std::string& raw) {
    const std::string c = node::CleanPath(raw);
    if (node::CleanPath(c) != c) std::abort();
    if (raw.empty() != c.empty()) std::abort();
    if (c.empty()) return;
    if (c.find('\\') != std::string::npos) std::abort();
    if (c.size() > 1 && c.back() == '/') std::abort();
    if (c.find("//") != std::string::npos || c.find("/./") != std::string::npos) std::abort();
    if (c.front() == '/' && (c.find("/../") != std::string::npos || c.ends_with("/.."))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = data[0] == 0 ? size : data[0];
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    fuzz::MemConn conn(input, step);
    base::LineReader reader(conn, node::kMaxFileReqLine);
    auto line = reader.ReadLine();
    if (!line) return 0;
    if (line->size() > node::kMaxFileReqLine) std::abort();

    // The line itself as a path, too: any bytes at all.
    checkClean(*line);

    auto req = node::DecodeFileReq(*line);
    if (!req) return 0;
    checkClean(req->Path);
    checkCandidates(req->UDP);

    auto again = node::DecodeFileReq(node::EncodeFileReq(*req));
    if (!again || !(*again == *req)) std::abort();

    static const std::vector<node::FileEntry> roots = node::rootsFrom("/home/u", {"/nonexistent"});
    for (const std::string& p : {req->Path, req->Name, *line}) {
        auto t = node::opTarget(p, roots);
        if (!t) continue;
        const auto& [parent, last] = *t;
        if (parent.empty() || parent.front() != '/') std::abort();
        if (last.empty() || last == "." || last == ".." || last.find('/') != std::string::npos) {
            std::abort();
        }
        if (node::joinPath(parent, last) != node::CleanPath(p)) std::abort();
        if (node::isRoot(node::CleanPath(p), roots)) std::abort();
    }
    return 0;
}
