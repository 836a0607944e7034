/*
 * Writes pseudo-random source trees, measures and reads them, and runs copies between a Host and a
 * Viewer in one process. Host serves on its own thread and publishes the port that Viewer dials,
 * so it has to be up before the first copy. Viewer::copy sets both panes, starts the transfer and
 * blocks until the controller is done.
 */
#include "copykit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/net.h"
#include "node/files/localpaths.h"

namespace fs = std::filesystem;

namespace filesbench {

void Fill(std::vector<char>& buf, std::uint64_t& seed) {
    // Each xorshift step gives 8 bytes, so 4096 bytes take 512 steps; a tail shorter than 8 stays
    // as it was. A seed of 0 would stay 0.
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        std::copy_n(reinterpret_cast<const char*>(&seed), 8, buf.data() + i);
    }
}

void MakeTree(const std::string& dir, int count, std::uint64_t& seed) {
    fs::create_directories(dir);
    std::vector<char> small(4096);
    for (int i = 0; i < count; ++i) {
        Fill(small, seed);
        std::ofstream f(dir + "/f" + std::to_string(i), std::ios::binary);
        f.write(small.data(), static_cast<std::streamsize>(small.size()));
    }
}

std::pair<std::int64_t, int> Measure(const std::string& path) {
    if (fs::is_regular_file(path)) return {static_cast<std::int64_t>(fs::file_size(path)), 1};
    std::int64_t bytes = 0;
    int n = 0;
    std::error_code ec;
    // With ec, a folder that can't be opened gives no entries and so {0, 0}, not an exception.
    for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
        if (e.is_regular_file()) {
            bytes += static_cast<std::int64_t>(e.file_size());
            ++n;
        }
    }
    return {bytes, n};
}

void ReadAll(const std::string& path) {
    std::vector<char> buf(1 << 20);
    std::error_code ec;
    auto one = [&](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A short last read fails but still counts: a 4096-byte file gives gcount 4096, then 0,
        // which ends the loop.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    };
    if (fs::is_regular_file(path)) return one(path);
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
        if (e.is_regular_file()) one(e.path());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // v must not be empty. Three values give index 1; four give index 2, the upper middle one.
    return v[v.size() / 2];
}

Host::Host(const std::string& root) {
    (void)env.EnsureIdentity();
    (void)env.Shared()->Settings.ChangePassword(kPassword);
    files.Roots = [root] { return node::rootsFrom(root, {}); };
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) return;
    port = (*ln)->Port();
    serve = std::thread(
        [this, l = std::move(*ln)]() mutable { (void)files.Shell().Serve(std::move(l)); });
}

Host::~Host() {
    // The join waits for Serve to return, so Stop comes first.
    files.Stop();
    if (serve.joinable()) serve.join();
}

Viewer::Viewer(int port, const std::string& root)
    : route{.Host = "127.0.0.1", .Ports = {.Files = port}} {
    // Captures this, so the Viewer must stay at its address while panes can dial.
    panes.Client.Dial = [this]() -> base::Result<std::unique_ptr<base::Conn>> {
        auto c = link.Open(route, node::HostService::Files, kPassword);
        if (!c) return base::Fail(c.error());
        return std::unique_ptr<base::Conn>(std::move(*c));
    };
    panes.LocalRoots = [root] { return node::rootsFrom(root, {}); };
}

void Viewer::show(bool remote, const std::string& path) {
    node::Pane p;
    p.Path = path;
    panel.setPane(remote, p, 0, "");
}

void Viewer::copy(bool upload, const std::string& from, const std::string& name, bool dir,
                  const std::string& to) {
    // For an upload, from is the local pane and to the remote one; a download swaps them.
    show(!upload, from);
    show(upload, to);
    const std::vector<node::FileEntry> rows = {{name, dir, 0}};
    if (upload) {
        panes.Upload(rows);
    } else {
        panes.Download(rows);
    }
    panes.Wait();
}

}  // namespace filesbench
