// The receiving end of one file transfer, as a process of its own, for the
// tests that kill it while the content flows:
//
//   xferpeer host ROOT              a file service whose one root is ROOT, on
//                                   127.0.0.1; prints "listening PORT" first
//   xferpeer get PORT REMOTE DIR    downloads REMOTE into the folder DIR
//   xferpeer clip PORT REMOTE DIR   fetches REMOTE, promised on the other
//                                   computer's clipboard, into the folder DIR
//
// get and clip dial the service on 127.0.0.1:PORT with the real handshake
// and print "done" or "failed: ..." when they end.
#include <fcntl.h>

#include <iostream>
#include <string>

#include "base/fd.h"
#include "base/net.h"
#include "node/clip/transfer.h"
#include "node/dial/link.h"
#include "node/files/client.h"
#include "node/files/localpaths.h"
#include "node/files/server.h"
#include "node/files/xferfile.h"
#include "node/hostenv.h"

namespace {

int host(const std::string& root) {
    node::HostEnv env;
    if (auto id = env.EnsureIdentity(); !id) {
        std::cerr << "xferpeer: " << id.error().Message() << "\n";
        return 1;
    }
    node::Files files(env);
    const std::vector<node::FileEntry> roots = node::rootsFrom(root, {});
    files.Roots = [roots] { return roots; };
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) {
        std::cerr << "xferpeer: " << ln.error().Message() << "\n";
        return 1;
    }
    std::cout << "listening " << (*ln)->Port() << std::endl;
    (void)files.Shell().Serve(std::move(*ln));
    return 0;
}

int fetch(bool clip, int port, const std::string& remote, const std::string& dir) {
    node::Link link;
    const node::LinkRoute route{.Host = "127.0.0.1", .Ports = {.Files = port}};
    node::FilesClient client;
    client.Dial = [&]() -> base::Result<std::unique_ptr<base::Conn>> {
        auto c = link.Open(route, node::HostService::Files, "");
        if (!c) return base::Fail(c.error());
        return std::unique_ptr<base::Conn>(std::move(*c));
    };
    base::Status st;
    if (clip) {
        const node::PromisedFile f{.Path = remote, .Name = node::lastElement(remote)};
        if (auto got = node::FetchPromised(client, f, dir); !got) st = base::Fail(got.error());
    } else {
        base::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto r = client.recvAt(remote, d.get(), node::lastElement(remote), {}, {});
        st = std::move(r.Err);
    }
    std::cout << (st ? std::string("done") : "failed: " + st.error().Message()) << std::endl;
    return st ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "host" && argc == 3) return host(argv[2]);
    if ((mode == "get" || mode == "clip") && argc == 5) {
        return fetch(mode == "clip", std::stoi(argv[2]), argv[3], argv[4]);
    }
    std::cerr << "usage: xferpeer host ROOT | xferpeer get|clip PORT REMOTE DIR\n";
    return 2;
}
