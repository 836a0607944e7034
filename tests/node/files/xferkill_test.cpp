// A transfer whose receiving process is killed while the content flows: the
// receiving folder holds exactly what it held before, with no partial file
// under the name and nothing hidden beside it; where the file system makes
// no unnamed files, the name still never holds a partial one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/scopeexit.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "support/shell.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using filestest::Put;

constexpr std::int64_t kSize = 64 << 20;

// Every entry of the folder dir, hidden ones too: its name, inode and size,
// and the content of a small file.
std::string Listing(const std::string& dir) {
    std::vector<std::string> lines;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            struct stat st {};
            if (n == "." || n == ".." || ::lstat((dir + "/" + n).c_str(), &st) != 0) continue;
            std::string line =
                n + " #" + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " B";
            if (S_ISREG(st.st_mode) && st.st_size <= 16)
                line += " = " + filestest::Read(dir + "/" + n);
            lines.push_back(line);
        }
        ::closedir(d);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// The receiving end as a process of its own; killed when dropped.
class Peer {
  public:
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), XFER_PEER);
        pid_ = testing_support::SpawnPiped(std::move(args), fd_);
    }
    ~Peer() {
        Kill();
        if (fd_ >= 0) ::close(fd_);
    }
    pid_t Pid() const { return pid_; }
    // The next line it printed, without its line feed.
    std::string Line() {
        std::string line;
        char c;
        while (fd_ >= 0 && ::read(fd_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Whether process pid has a file below dir open holding at least bytes:
// the content is arriving. Waits for it up to a minute.
bool Receiving(pid_t pid, const std::string& dir, off_t bytes) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (DIR* d = ::opendir(fds.c_str())) {
            bool found = false;
            while (const dirent* e = ::readdir(d)) {
                const std::string fd = fds + "/" + e->d_name;
                char target[4096];
                const ssize_t n = ::readlink(fd.c_str(), target, sizeof target);
                struct stat st {};
                if (n > 0 &&
                    std::string(target, static_cast<std::size_t>(n)).starts_with(dir + "/") &&
                    ::stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= bytes) {
                    found = true;
                }
            }
            ::closedir(d);
            if (found) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A loopback hop between a client and a service that lets through every
// byte towards the service but only budget bytes of each connection's
// answers: the content stops flowing midway, the connection stays open.
class Throttle {
  public:
    Throttle(int port, std::size_t budget) : port_(port), budget_(budget) {
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        ln_ = std::move(*ln);
        accept_ = std::thread([this] { loop(); });
    }
    ~Throttle() {
        ln_->Close();
        accept_.join();
        {
            std::lock_guard lock(mu_);
            for (auto& c : conns_)
                c->Close();
        }
        for (auto& t : pumps_)
            t.join();
    }
    int Port() const { return ln_->Port(); }

  private:
    void loop() {
        for (;;) {
            auto in = ln_->Accept();
            if (!in) return;
            auto out = base::Dial("tcp4", "127.0.0.1:" + std::to_string(port_), 5s);
            if (!out) continue;
            std::shared_ptr<base::TcpConn> a = std::move(*in), b = std::move(*out);
            std::lock_guard lock(mu_);
            conns_.push_back(a);
            conns_.push_back(b);
            pumps_.emplace_back([a, b] { pump(*a, *b, SIZE_MAX); });
            pumps_.emplace_back([a, b, this] { pump(*b, *a, budget_); });
        }
    }
    static void pump(base::Conn& from, base::Conn& to, std::size_t budget) {
        std::vector<std::uint8_t> buf(64 * 1024);
        while (budget > 0) {
            auto n = from.Read({buf.data(), std::min(buf.size(), budget)});
            if (!n || !to.Write({buf.data(), *n})) return;
            budget -= *n;
        }
    }

    int port_;
    std::size_t budget_;
    std::unique_ptr<base::TcpListener> ln_;
    std::thread accept_;
    std::mutex mu_;
    std::vector<std::shared_ptr<base::TcpConn>> conns_;
    std::vector<std::thread> pumps_;
};

enum class Way { Upload, Download, ClipFetch };

// Kills the receiving process of a transfer of a 64 MiB file named f.bin
// into dst once its content is arriving.
void KillMidway(Way way, const std::string& dst) {
    if (way == Way::Upload) {
        Peer host({"host", dst});
        const std::string listening = host.Line();
        ASSERT_TRUE(listening.starts_with("listening ")) << listening;
        auto call = filestest::Call::Dial(std::stoi(listening.substr(10)));
        ASSERT_TRUE(call);
        ASSERT_TRUE(call->Send(filestest::Req("put", dst + "/f.bin", kSize)));
        ASSERT_EQ(call->Line(), R"({"size":0})");
        ASSERT_TRUE(call->Send(std::string(1 << 20, 'n')));
        ASSERT_TRUE(Receiving(host.Pid(), dst, 512 << 10));
        host.Kill();
        return;
    }
    testing_support::TempDir src;
    Put(src / "f.bin", "");
    ASSERT_EQ(::truncate((src / "f.bin").c_str(), kSize), 0);
    filestest::FilesHost host(node::rootsFrom(src.path(), {}));
    Throttle hop(host.port, 1 << 20);
    Peer viewer(
        {way == Way::Download ? "get" : "clip", std::to_string(hop.Port()), src / "f.bin", dst});
    ASSERT_TRUE(Receiving(viewer.Pid(), dst, 256 << 10));
    viewer.Kill();
}

TEST(XferKill, TheReceivingFolderHoldsWhatItHeldBefore) {
    const struct {
        const char* name;
        Way way;
        bool existing;
    } cases[] = {
        {"upload, new name", Way::Upload, false},
        {"upload, existing name", Way::Upload, true},
        {"download, new name", Way::Download, false},
        {"download, existing name", Way::Download, true},
        {"clipboard fetch, new name", Way::ClipFetch, false},
        {"clipboard fetch, existing name", Way::ClipFetch, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dst;
        Put(dst / "other.txt", "other");
        if (c.existing) Put(dst / "f.bin", "old");
        const std::string before = Listing(dst.path());
        KillMidway(c.way, dst.path());
        EXPECT_EQ(Listing(dst.path()), before);
    }
}

// Without unnamed files (a FUSE file system makes none), the content waits
// under a hidden name: the target's name never holds a partial file.
TEST(XferKill, WithoutUnnamedFilesTheNameNeverHoldsAPartialFile) {
    if (::geteuid() != 0 || testing_support::ShellOutput("command -v bindfs").empty()) {
        GTEST_SKIP() << "needs root and bindfs to mount a FUSE file system";
    }
    testing_support::TempDir under, dst;
    const std::string mount = "bindfs " + testing_support::ShellQuote(under.path()) + " " +
                              testing_support::ShellQuote(dst.path()) + " && echo ok";
    if (testing_support::ShellOutput(mount) != "ok") GTEST_SKIP() << "bindfs could not mount";
    base::ScopeExit unmount([&] { ::umount2(dst.path().c_str(), MNT_DETACH); });
    ASSERT_EQ(::open((dst / ".").c_str(), O_TMPFILE | O_RDWR, 0600), -1)
        << "this FUSE file system makes unnamed files";
    ASSERT_EQ(errno, EOPNOTSUPP);

    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing name" : "new name");
        testing_support::ShellOutput("find " + testing_support::ShellQuote(dst.path()) +
                                     " -mindepth 1 -delete");
        if (existing) Put(dst / "f.bin", "old");
        KillMidway(Way::Upload, dst.path());
        if (existing) {
            EXPECT_EQ(filestest::Read(dst / "f.bin"), "old");
        } else {
            EXPECT_FALSE(filestest::Exists(dst / "f.bin"));
        }
        // Beside it, the hidden file that held the content.
        const std::string left = Listing(dst.path());
        EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), existing ? 2 : 1) << left;
        EXPECT_TRUE(left.starts_with(".zm-upload-")) << left;
    }
}

}  // namespace
