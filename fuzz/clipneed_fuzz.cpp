// The host's clipboard notices as the viewer acts on them: "clipfiles" items
// fetched into a scratch folder and "clipneed" requests uploaded from a small
// offered tree, over a session that reaches no host. Whatever the names and
// indexes, nothing is created outside the scratch folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "node/clip/tempdirs.h"
#include "node/clip/transfer.h"
#include "node/cmd/notice.h"
#include "node/files/client.h"

namespace {

// Everything directly in dir.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") out.emplace_back(n);
        }
        ::closedir(d);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string root = [] {
        base::SetLogSink([](std::string_view) {});
        auto made = node::MakeClipDir("zelmoran-fuzz-clipneed-");
        if (!made) std::abort();
        ::mkdir((*made + "/offered").c_str(), 0755);
        ::mkdir((*made + "/offered/d").c_str(), 0755);
        if (FILE* f = std::fopen((*made + "/offered/d/f").c_str(), "w")) std::fclose(f);
        return *made;
    }();
    const std::string scratch = root + "/in";
    ::mkdir(scratch.c_str(), 0700);
    const std::vector<std::string> offered{root + "/offered/d", root + "/offered/d/f"};

    node::FilesClient session;  // no Dial: every exchange fails at once
    std::string_view all(reinterpret_cast<const char*>(data), size);
    while (!all.empty()) {
        const std::size_t nl = all.find('\n');
        if (auto n = node::DecodeNotice(all.substr(0, nl))) {
            if (n->T == "clipneed") {
                node::StateMsg need;
                need.O = n->O;
                need.To = n->To;
                need.I = n->I;
                auto st = node::UploadClipOffer(session, offered, need);
                if (st && !n->To.empty() && !n->I.empty()) std::abort();
            } else if (n->T == "clipfiles") {
                for (const auto& f : n->F)
                    (void)node::FetchPromised(session, f, scratch);
            }
        }
        if (nl == std::string_view::npos) break;
        all.remove_prefix(nl + 1);
    }
    for (const std::string& n : names(root)) {
        if (n != "in" && n != "offered") std::abort();
    }
    if (names(root + "/offered").size() != 1) std::abort();
    if (!node::RemoveTree(scratch)) std::abort();
    return 0;
}
