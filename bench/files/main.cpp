// Copies up and down through the viewer's file client and the host's file
// service on loopback (the host has a password), beside scp and rsync over
// ssh to a private sshd with the same cipher class: (a) one 1 GiB file,
// (b) a flat folder of 10,000 files of 4 KiB. Each copy goes into a fresh
// empty folder and is checked afterwards; the figure is the median of three.
// Throughput is in megabits per second, trees in seconds; the ratios are our
// speed over theirs (above 1: we are faster). Our folder copies also show
// the processor time and the sleeps of all threads per file, viewer and host
// together (both are this process); on a busy or shared machine those move
// less between runs than the seconds do.
//
//   files_bench [--quick] [--tree]
//     --quick: 64 MiB and 1,000 files, one run each
//     --tree:  only the folder, ours beside rsync (the summary then has the
//              tree figures alone); ours also copied again, up and down, into
//              a folder that holds the tree already (every file replaced), and
//              down into such a folder where another process holds a hidden
//              download file, the way a writer at work holds its own (the
//              folder is made ready untimed before each run); those three
//              ratios are their time over the fresh copy's (1: no dearer)
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "copykit.h"
#include "support/tempdir.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

using filesbench::Fill;
using filesbench::Measure;
using filesbench::Median;

struct Sizes {
    std::int64_t big = std::int64_t{1} << 30;
    int files = 10000;
    int runs = 3;
};

void makeSources(const std::string& src, const Sizes& z) {
    fs::create_directories(src);
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::vector<char> block(1 << 20);
    std::ofstream big(src + "/big", std::ios::binary);
    for (std::int64_t left = z.big; left > 0; left -= static_cast<std::int64_t>(block.size())) {
        Fill(block, seed);
        big.write(block.data(), std::min<std::int64_t>(left, block.size()));
    }
    big.close();
    filesbench::MakeTree(src + "/tree", z.files, seed);
}

// Before a timed copy, untimed: makes the fresh folder dst ready, and gives
// what another process must hold there until the copy is done, or nothing.
using Prepare = std::function<std::unique_ptr<filesbench::HeldFile>(const std::string& dst)>;

// This process's processor time (all threads, user and system) and the
// times its threads went to sleep.
struct Usage {
    double cpu = 0;
    double sleeps = 0;
};

Usage usage() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {secs(ru.ru_utime) + secs(ru.ru_stime), static_cast<double>(ru.ru_nvcsw)};
}

}  // namespace

int main(int argc, char** argv) {
    Sizes z;
    bool treeOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            z = {64 << 20, 1000, 1};
        } else if (a == "--tree") {
            treeOnly = true;
        } else {
            std::fprintf(stderr, "usage: files_bench [--quick] [--tree]\n");
            return 2;
        }
    }
    if (treeOnly) z.big = 0;
    // The host logs a line per file; 60,000 of them would bury the figures.
    base::SetLogSink([](std::string_view) {});
    testing_support::TempDir work;
    const std::string src = work / "src";
    std::printf("making %lld bytes and %d files of 4 KiB in %s\n", static_cast<long long>(z.big),
                z.files, work.path().c_str());
    makeSources(src, z);
    filesbench::ReadAll(src);

    filesbench::Host host(work.path());
    if (host.port == 0) return 1;
    filesbench::Viewer viewer(host.port, work.path());
    fs::create_directory(work / "ssh");
    filesbench::Sshd sshd(work / "ssh");
    if (!sshd.Ok()) {
        std::fprintf(stderr, "no sshd: install openssh-server\n");
        return 1;
    }

    int serial = 0;
    bool allOk = true;
    // Runs copy into a fresh folder z.runs times, each folder made ready by
    // prepare first when given (untimed; what it returns is held until the
    // copy is done); the median seconds, and for own copies the medians of
    // the processor time and sleeps per file.
    auto timed = [&](const char* what, const std::string& item,
                     const std::function<bool(const std::string& dst)>& copy, bool own = false,
                     const Prepare& prepare = {}) {
        const auto want = Measure(src + "/" + item);
        std::vector<double> secs, cpu, sleeps;
        // The runs' folders stay until the last run is done: a folder made
        // after one is removed tends to get its inode, and what the writers
        // remember of a folder they read is then taken for the new one's.
        std::vector<std::string> made;
        for (int r = 0; r < z.runs; ++r) {
            const std::string dst = work / ("dst" + std::to_string(++serial));
            fs::create_directory(dst);
            std::unique_ptr<filesbench::HeldFile> held = prepare ? prepare(dst) : nullptr;
            if (held && !held->Ok()) allOk = false;
            const Usage u0 = usage();
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = copy(dst);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const Usage u1 = usage();
            held.reset();
            cpu.push_back((u1.cpu - u0.cpu) / want.second);
            sleeps.push_back((u1.sleeps - u0.sleeps) / want.second);
            const auto got = Measure(dst + "/" + item);
            if (!ok || got != want) {
                std::fprintf(stderr, "%s: copy incomplete (%lld bytes, %d files of %lld, %d)\n",
                             what, static_cast<long long>(got.first), got.second,
                             static_cast<long long>(want.first), want.second);
                allOk = false;
            }
            made.push_back(dst);
            secs.push_back(s);
        }
        for (const std::string& dst : made)
            fs::remove_all(dst);
        const double m = Median(secs);
        if (own) {
            std::printf("%-16s %8.3f s   %.0f µs of processor and %.1f sleeps a file\n", what, m,
                        Median(cpu) * 1e6, Median(sleeps));
        } else {
            std::printf("%-16s %8.3f s\n", what, m);
        }
        return m;
    };
    auto ours = [&](bool upload, const std::string& item, bool dir) {
        return [&, upload, item, dir](const std::string& dst) {
            viewer.copy(upload, src, item, dir, dst);
            return true;
        };
    };
    auto scp = [&](bool upload, const std::string& item, bool dir) {
        return [&, upload, item, dir](const std::string& dst) {
            const std::string remote = "127.0.0.1:";
            return upload ? sshd.Scp(src + "/" + item, remote + dst + "/", dir)
                          : sshd.Scp(remote + src + "/" + item, dst + "/", dir);
        };
    };
    auto rsync = [&](bool upload, const std::string& item) {
        return [&, upload, item](const std::string& dst) {
            const std::string remote = "127.0.0.1:";
            return upload ? sshd.Rsync(src + "/" + item, remote + dst + "/")
                          : sshd.Rsync(remote + src + "/" + item, dst + "/");
        };
    };

    if (treeOnly) {
        // A folder that holds the tree already, as an earlier copy left it.
        auto holding = [&](const std::string& dst) -> std::unique_ptr<filesbench::HeldFile> {
            fs::copy(src + "/tree", dst + "/tree");
            return nullptr;
        };
        // The same, where another process holds a hidden file of a download.
        auto holdingHeld = [&](const std::string& dst) {
            holding(dst);
            return std::make_unique<filesbench::HeldFile>(dst +
                                                          "/tree/.zm-download-0123456789abcdef");
        };
        const double treeUp = timed("tree up", "tree", ours(true, "tree", true), true);
        const double treeDown = timed("tree down", "tree", ours(false, "tree", true), true);
        const double treeUpAgain =
            timed("tree up again", "tree", ours(true, "tree", true), true, holding);
        // Before the other downloads that replace: each run's new folder
        // tends to get the inode of the one before it, and what this process
        // remembers of a folder it read is then taken for the new one's.
        const double treeDownHeld =
            timed("tree down held", "tree", ours(false, "tree", true), true, holdingHeld);
        const double treeDownAgain =
            timed("tree down again", "tree", ours(false, "tree", true), true, holding);
        const double rsyncTreeUp = timed("rsync tree up", "tree", rsync(true, "tree"));
        const double rsyncTreeDown = timed("rsync tree down", "tree", rsync(false, "tree"));
        std::printf("last note: %s\n", viewer.panel.Note().c_str());
        std::printf(
            "summary: tree_up_s=%.2f tree_down_s=%.2f rsync_tree_up_s=%.2f rsync_tree_down_s=%.2f "
            "tree_up_vs_rsync=%.2f tree_down_vs_rsync=%.2f tree_up_replace_vs_fresh=%.2f "
            "tree_down_replace_vs_fresh=%.2f tree_down_held_vs_fresh=%.2f\n",
            treeUp, treeDown, rsyncTreeUp, rsyncTreeDown, rsyncTreeUp / treeUp,
            rsyncTreeDown / treeDown, treeUpAgain / treeUp, treeDownAgain / treeDown,
            treeDownHeld / treeDown);
        return allOk ? 0 : 1;
    }

    const double bits = static_cast<double>(z.big) * 8 / 1e6;
    const double bigUp = bits / timed("big up", "big", ours(true, "big", false));
    const double bigDown = bits / timed("big down", "big", ours(false, "big", false));
    const double scpUp = bits / timed("scp big up", "big", scp(true, "big", false));
    const double scpDown = bits / timed("scp big down", "big", scp(false, "big", false));
    const double rsyncUp = bits / timed("rsync big up", "big", rsync(true, "big"));
    const double rsyncDown = bits / timed("rsync big down", "big", rsync(false, "big"));
    const double treeUp = timed("tree up", "tree", ours(true, "tree", true), true);
    const double treeDown = timed("tree down", "tree", ours(false, "tree", true), true);
    const double scpTreeUp = timed("scp tree up", "tree", scp(true, "tree", true));
    const double scpTreeDown = timed("scp tree down", "tree", scp(false, "tree", true));
    const double rsyncTreeUp = timed("rsync tree up", "tree", rsync(true, "tree"));
    const double rsyncTreeDown = timed("rsync tree down", "tree", rsync(false, "tree"));
    std::printf("last note: %s\n", viewer.panel.Note().c_str());

    std::printf(
        "summary: big_up_mbps=%.0f big_down_mbps=%.0f tree_up_s=%.2f tree_down_s=%.2f "
        "scp_big_up_mbps=%.0f scp_big_down_mbps=%.0f scp_tree_up_s=%.2f scp_tree_down_s=%.2f "
        "rsync_big_up_mbps=%.0f rsync_big_down_mbps=%.0f rsync_tree_up_s=%.2f "
        "rsync_tree_down_s=%.2f big_up_vs_scp=%.2f big_down_vs_scp=%.2f tree_up_vs_rsync=%.2f "
        "tree_down_vs_rsync=%.2f\n",
        bigUp, bigDown, treeUp, treeDown, scpUp, scpDown, scpTreeUp, scpTreeDown, rsyncUp,
        rsyncDown, rsyncTreeUp, rsyncTreeDown, bigUp / scpUp, bigDown / scpDown,
        rsyncTreeUp / treeUp, rsyncTreeDown / treeDown);
    return allOk ? 0 : 1;
}
