// The file client against a scripted peer (replies exactly as written) and
// against the real file service on loopback with the handshake.
#include "node/files/client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "node/fakeclock.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/sessionfix.h"
#include "node/files/xferdown.h"
#include "node/humansize.h"
#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;
using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Read;
using filestest::Scripted;

// Downloads remote to the local path as a copy does: into the handle of
// its folder (made first when missing), under the path's last element.
node::XferResult Download(const node::FilesClient& c, std::string_view remote,
                          const std::string& local, const node::ProgressFn& progress,
                          std::chrono::nanoseconds idle) {
    const std::filesystem::path path(local);
    std::filesystem::create_directories(path.parent_path());
    base::Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return {0, base::Fail(base::SysError(errno, "open " + local))};
    return c.recvAt(remote, dir.get(), path.filename(), progress, idle);
}

std::string ErrText(const base::Status& st) {
    return st ? std::string() : st.error().Message();
}

TEST(FilesClientTest, ListRepliesAsWritten) {
    struct Case {
        const char* name;
        std::string reply;
        std::string err;  // empty: success
        std::vector<std::string> names;
    };
    const std::string two =
        R"({"path":"/x","entries":[{"name":"f","size":3},{"name":"d","dir":true},)"
        R"({"name":"e"},{"name":"c","dir":true}]})";
    const std::vector<Case> cases = {
        {"plain", two + "\n", "", {"d", "c", "f", "e"}},
        {"blanks and CR around", "  \t" + two + " \r\n", "", {"d", "c", "f", "e"}},
        {"no line feed before the end", two, "", {"d", "c", "f", "e"}},
        {"blank line", "\r\n", "unexpected EOF", {}},
        {"spaces only", "   \n", "unexpected EOF", {}},
        {"closed without a reply", "", "конец потока", {}},
        {"error in the reply",
         R"({"path":"/x","entries":null,"error":"нет такой папки"})"
         "\n",
         "нет такой папки",
         {}},
        {"empty folder",
         R"({"path":"/x","entries":[]})"
         "\n",
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted peer({{c.reply}});
        node::FilesClient s;
        s.Dial = peer.Link();
        auto got = s.ListOnce("/x");
        if (!c.err.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Message(), c.err);
            continue;
        }
        ASSERT_TRUE(got) << got.error().Message();
        std::vector<std::string> names;
        for (const auto& e : *got)
            names.push_back(e.Name);
        EXPECT_EQ(names, c.names);
        const auto reqs = peer.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0], R"({"op":"list","path":"/x","size":0,"pw":""})");
    }
    Scripted bad({{"not json\n"}});
    node::FilesClient s;
    s.Dial = bad.Link();
    EXPECT_FALSE(s.ListOnce(""));
}

// Downloads from a scripted peer into a folder that already holds the
// target: what ends up there, and what the client says.
TEST(FilesClientTest, DownloadsAsAnnounced) {
    struct Case {
        const char* name;
        Scripted::Answer answer;
        std::chrono::nanoseconds idle;
        std::string err;      // empty: success
        std::string content;  // of the target afterwards
        std::int64_t bytes;
    };
    const node::Translator tr;
    const std::vector<Case> cases = {
        {"content", {"{\"size\":5}\nhello"}, 0s, "", "hello", 5},
        {"empty file", {"{\"size\":0}\n"}, 0s, "", "", 0},
        {"more than announced", {"{\"size\":3}\nabcdef"}, 0s, "", "abc", 3},
        {"cut short",
         {"{\"size\":10}\nabcd"},
         0s,
         "связь оборвалась на " + node::HumanSize(tr, 4) + " из " + node::HumanSize(tr, 10),
         "old",
         4},
        {"refused",
         {"{\"size\":0,\"error\":\"нет такого файла\"}\n"},
         0s,
         "нет такого файла",
         "old",
         0},
        {"blank reply", {"\n"}, 0s, "unexpected EOF", "old", 0},
        {"silent past the idle time", {"{\"size\":10}\nab", true}, 300ms, "*timeout", "old", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        Put(dir / "t", "old");
        Scripted peer({c.answer});
        node::FilesClient s;
        s.Dial = peer.Link();
        const node::XferResult r = Download(s, "C:\\f", dir / "t", nullptr, c.idle);
        EXPECT_EQ(r.Bytes, c.bytes);
        if (c.err.empty()) {
            EXPECT_TRUE(r.Err) << r.Err.error().Message();
        } else if (c.err == "*timeout") {
            ASSERT_FALSE(r.Err);
            EXPECT_TRUE(base::Is(r.Err.error(), base::kTimeout)) << r.Err.error().Message();
        } else {
            EXPECT_EQ(ErrText(r.Err), c.err);
        }
        EXPECT_EQ(Read(dir / "t"), c.content);
        // Nothing but the target is left in the folder.
        EXPECT_EQ(filestest::Snapshot(dir.path()).find(".zm-"), std::string::npos);
        EXPECT_EQ(peer.Requests().at(0), R"({"op":"get","path":"C:\\f","size":0,"pw":""})");
    }
}

// A refusal in place of the go-ahead: a file too large to come in one piece
// with its request has sent nothing; a small one went with the request line,
// which the other computer drops with it.
TEST(FilesClientTest, UploadGoAheadErrorSendsNothingMore) {
    testing_support::TempDir dir;
    const std::string large(70000, 'L');
    Put(dir / "small", "content");
    Put(dir / "large", large);
    for (const auto& [name, after] :
         std::vector<std::pair<std::string, std::string>>{{"small", "content"}, {"large", ""}}) {
        SCOPED_TRACE(name);
        Scripted peer({{"{\"size\":0,\"error\":\"нет места\"}\n"}});
        node::FilesClient s;
        s.Dial = peer.Link();
        const node::XferResult r = s.Send(dir / name, "/x/f", nullptr);
        EXPECT_EQ(ErrText(r.Err), "нет места");
        EXPECT_EQ(r.Bytes, 0);
        const std::size_t size = name == "small" ? 7 : large.size();
        EXPECT_EQ(peer.Requests().at(0),
                  R"({"op":"put","path":"/x/f","size":)" + std::to_string(size) + R"(,"pw":""})");
        EXPECT_EQ(peer.After().at(0), after);
    }
}

TEST(FilesClientTest, UploadFinalReplyDecides) {
    struct Case {
        const char* name;
        std::string answer;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"ok", "{}\n{\"ok\":true}\n", ""},
        {"refused after the content", "{}\n{\"error\":\"диск полон\"}\n", "диск полон"},
        {"no final reply", "{}\n", "конец потока"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        Put(dir / "f", "content");
        Scripted peer({{c.answer}});
        node::FilesClient s;
        s.Dial = peer.Link();
        const node::XferResult r = s.Send(dir / "f", "f", nullptr);
        EXPECT_EQ(ErrText(r.Err), c.err);
        EXPECT_EQ(r.Bytes, 7);
        EXPECT_EQ(peer.After().at(0), "content");
    }
}

// A small file's go-ahead comes with its final answer, once the other
// computer has the file: the client waits for it as long as for a final
// answer, not only as long as for a first reply.
TEST(FilesClientTest, ASmallFilesGoAheadHasTheFinalAnswersTime) {
    testing_support::TempDir dir;
    Put(dir / "f", "content");
    Scripted peer({{"{}\n{\"ok\":true}\n", false, 300ms}});
    node::FilesClient s;
    s.Dial = peer.Link();
    s.Limits.Reply = 50ms;
    s.Limits.Final = 60s;
    const node::XferResult r = s.Send(dir / "f", "f", nullptr);
    EXPECT_EQ(ErrText(r.Err), "");
    EXPECT_EQ(r.Bytes, 7);
}

TEST(FilesClientTest, NoDialFailsEveryOperation) {
    testing_support::TempDir dir;
    Put(dir / "f", "x");
    node::FilesClient s;
    EXPECT_EQ(s.ListOnce("").error().Message(), "нет адреса");
    EXPECT_EQ(ErrText(s.Mkdir("a")), "нет адреса");
    EXPECT_EQ(ErrText(Download(s, "a", dir / "g", nullptr, 0s).Err), "нет адреса");
    EXPECT_EQ(ErrText(s.Send(dir / "f", "a", nullptr).Err), "нет адреса");
    EXPECT_FALSE(Exists(dir / "g"));
}

// Progress comes only when more than the interval passed since the last
// report, and never for the end.
TEST(FilesClientTest, ProgressIsThrottled) {
    struct Case {
        std::chrono::milliseconds perRead;
        std::int64_t size;
        std::vector<std::int64_t> reports;
    };
    const std::vector<Case> cases = {
        {0ms, 9, {}},          {50ms, 12, {5, 10}},      {200ms, 3, {2}},
        {201ms, 3, {1, 2, 3}}, {300ms, 4, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perRead.count());
        nodetest::FakeClock clock;
        node::ClientLimits lim;
        lim.Now = clock.Fn();
        std::int64_t left = c.size;
        node::ReadFn read = [&](std::span<std::uint8_t> b) -> base::Result<std::size_t> {
            clock.Advance(c.perRead);
            if (left == 0) return base::Fail(base::Error("EOF").WithTag(base::kEOF));
            b[0] = 'x';
            --left;
            return std::size_t{1};
        };
        std::string out;
        node::WriteFn write = [&](std::span<const std::uint8_t> b) -> base::Status {
            out.append(reinterpret_cast<const char*>(b.data()), b.size());
            return {};
        };
        std::vector<std::int64_t> reports;
        const node::CopyResult r = node::copyWithProgress(
            write, read, c.size, [&](std::int64_t n) { reports.push_back(n); }, lim);
        EXPECT_TRUE(r.Err);
        EXPECT_EQ(r.Done, c.size);
        EXPECT_EQ(out, std::string(static_cast<std::size_t>(c.size), 'x'));
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(FilesClientTest, CopyStopsAtAFailedWrite) {
    node::ClientLimits lim;
    int reads = 0;
    node::ReadFn read = [&](std::span<std::uint8_t> b) -> base::Result<std::size_t> {
        ++reads;
        return b.size();
    };
    node::WriteFn write = [&](std::span<const std::uint8_t>) -> base::Status {
        return reads < 3 ? base::Status{} : base::Fail(base::Error("сломалось"));
    };
    const node::CopyResult r = node::copyWithProgress(write, read, 1 << 20, nullptr, lim);
    EXPECT_EQ(ErrText(r.Err), "сломалось");
    EXPECT_EQ(r.Done, 2 * 65536);
}

// What an upload opened ahead is checked against at the file's turn: the
// file its name leads to then, its size and change time, and whether its
// last change lay far enough back when it was opened for a later one to
// show.
TEST(FilesClientStamp, StillAsOpened) {
    testing_support::TempDir dir;
    const std::string p = dir / "f";
    struct Case {
        const char* name;
        std::chrono::nanoseconds settle;
        std::function<void()> change;
        bool still;
    };
    const std::vector<Case> cases = {
        {"unchanged", {}, [] {}, true},
        {"rewritten, same size", {}, [&] { Put(p, "after!"); }, false},
        {"grown", {}, [&] { Put(p, "before and after"); }, false},
        {"shrunk", {}, [&] { Put(p, "b"); }, false},
        {"replaced by rename",
         {},
         [&] {
             Put(p + ".new", "before");
             ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         false},
        {"removed", {}, [&] { ::unlink(p.c_str()); }, false},
        // Changed within the settling time before it was opened: what was
        // read is not trusted, changed or not.
        {"changed too lately", std::chrono::hours(1), [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(p, "before");
        filestest::WaitPastChange(p);
        node::FilesClient client;
        client.Limits.Settle = c.settle;
        auto src = client.OpenToSend(p);
        ASSERT_TRUE(src) << src.error().Message();
        EXPECT_EQ(std::string(src->Content.begin(), src->Content.end()), "before");
        c.change();
        EXPECT_EQ(node::StillAsOpened(*src, p), c.still);
    }
}

class FilesClientServiceTest : public ::testing::Test {
  protected:
    FilesClientServiceTest() {
        Mkdir(home / "dir");
        Put(home / "dir/b.txt", "bb");
        Mkdir(home / "dir/sub");
        Put(home / "dir/a.txt", "a");
        client.Dial = dialler.Link();
    }

    testing_support::TempDir home;
    testing_support::TempDir local;
    std::vector<node::FileEntry> roots = node::rootsFrom(home.path(), {});
    filestest::FilesHost host{roots};
    filestest::Dialler dialler{host.port};
    node::FilesClient client;
};

TEST_F(FilesClientServiceTest, ListsFoldersFirst) {
    auto top = client.ListOnce("");
    ASSERT_TRUE(top) << top.error().Message();
    ASSERT_FALSE(top->empty());
    EXPECT_EQ(top->front().Name, home.path());
    auto got = client.ListOnce(home / "dir");
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<std::string> names;
    for (const auto& e : *got)
        names.push_back(e.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "a.txt", "b.txt"}));
    auto missing = client.ListOnce(home / "nowhere");
    EXPECT_FALSE(missing);
}

TEST_F(FilesClientServiceTest, FilesGoUpAndComeBackEqual) {
    std::string big(300 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : std::vector<Case>{{"empty", ""}, {"one", "x"}, {"big", big}}) {
        SCOPED_TRACE(c.name);
        Put(local / c.name, c.content);
        const std::string remote = home.path() + "\\up\\deeper\\" + c.name;
        ASSERT_TRUE(client.Mkdir(home.path() + "\\up\\deeper"));
        const node::XferResult up = client.Send(local / c.name, remote, nullptr);
        ASSERT_TRUE(up.Err) << up.Err.error().Message();
        EXPECT_EQ(up.Bytes, static_cast<std::int64_t>(c.content.size()));
        EXPECT_EQ(Read(home / "up/deeper/" + c.name), c.content);
        const node::XferResult down =
            Download(client, remote, local / std::string("back/") + c.name, nullptr, 5s);
        ASSERT_TRUE(down.Err) << down.Err.error().Message();
        EXPECT_EQ(Read(local / std::string("back/") + c.name), c.content);
    }
}

TEST_F(FilesClientServiceTest, RefusedUploadsDialNothing) {
    Mkdir(local / "folder");
    ASSERT_EQ(::mkfifo((local / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{{local / "folder", "это папка"},
                                           {local / "fifo", local / "fifo" + ": не обычный файл"},
                                           {local / "missing", ""}}) {
        SCOPED_TRACE(c.path);
        const node::XferResult r = client.Send(c.path, home / "x", nullptr);
        ASSERT_FALSE(r.Err);
        if (!c.err.empty()) {
            EXPECT_EQ(r.Err.error().Message(), c.err);
        }
        EXPECT_EQ(r.Bytes, 0);
    }
    EXPECT_EQ(dialler.dials.load(), 0);
    EXPECT_FALSE(Exists(home / "x"));
}

// The file changes between its status and its content: only the announced
// size goes, and a file that shrank leaves nothing on the other side once
// the service has seen the upload end. A small file is read whole before
// its request goes, so a change after that reaches nothing.
TEST_F(FilesClientServiceTest, LocalFileChangesWhileSent) {
    nodetest::LogCapture log;
    const std::string large(70000, 'L');
    struct Case {
        const char* name;
        std::string content;
        std::function<void(const std::string&)> change;
        bool ok;
        std::string there;
    };
    const std::vector<Case> cases = {
        {"grown", large, [&](const std::string& p) { Put(p, large + " and more"); }, true, large},
        {"shrunk", large, [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 4), 0); },
         false, ""},
        {"small, shrunk", "0123456789",
         [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 4), 0); }, true, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = local / c.name;
        Put(p, c.content);
        dialler.before = [&] { c.change(p); };
        const node::XferResult r = client.Send(p, home / c.name, nullptr);
        dialler.before = nullptr;
        EXPECT_EQ(static_cast<bool>(r.Err), c.ok) << ErrText(r.Err);
        if (c.ok) {
            EXPECT_EQ(Read(home / c.name), c.there);
        } else {
            EXPECT_EQ(ErrText(r.Err), "связь оборвалась на " + node::HumanSize({}, 4) + " из " +
                                          node::HumanSize({}, 70000));
            ASSERT_TRUE(log.Wait("Файлы: приём " + (home / c.name) + " прерван на "));
            EXPECT_FALSE(Exists(home / c.name));
        }
    }
}

// A tmpfs of one megabyte mounted at dir (made here) while it lives.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            why_ = "needs root to mount a small tmpfs";
            return;
        }
        Mkdir(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
            why_ = std::string("tmpfs could not be mounted: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (why_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Why it is not mounted; empty when it is.
    const std::string& Why() const { return why_; }

  private:
    std::string dir_;
    std::string why_;
};

// Refused at the go-ahead: a path that is not whole, or a file too large to
// be sent before its place is made. Nothing of the content goes.
TEST_F(FilesClientServiceTest, GoAheadErrorLeavesNothing) {
    Put(local / "small", "content");
    Put(local / "large", std::string(64 * 1024 + 1, 'x'));
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"small", "rel/f"}, {"large", "/proc/nowhere/f"}}) {
        SCOPED_TRACE(to);
        const node::XferResult r = client.Send(local / from, to, nullptr);
        EXPECT_FALSE(r.Err);
        EXPECT_EQ(r.Bytes, 0);
    }
}

// An upload into a full disk: the other computer writes its reason and
// closes while the content is still on its way, and that reason is what the
// upload fails with, not the broken pipe behind it; the host's log gives it
// too. Nothing stays there.
TEST_F(FilesClientServiceTest, AFullDiskThereIsTheReasonGiven) {
    nodetest::LogCapture log;
    const std::string disk = home / "disk";
    SmallDisk mounted(disk);
    if (!mounted.Why().empty()) GTEST_SKIP() << mounted.Why();
    // Far more than the socket buffers hold, so the pipe breaks mid-copy.
    Put(local / "b20.bin", "");
    ASSERT_EQ(::truncate((local / "b20.bin").c_str(), 64 << 20), 0);
    const node::XferResult r = client.Send(local / "b20.bin", disk + "/b20.bin", nullptr);
    ASSERT_FALSE(r.Err);
    const std::string reason = "write " + disk + "/b20.bin: No space left on device";
    EXPECT_EQ(r.Err.error().Message(), reason);
    EXPECT_EQ(filestest::Snapshot(disk), "");
    ASSERT_TRUE(log.Wait(": " + reason));
    const std::vector<std::string> lines = log.With(": " + reason);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Файлы: приём " + disk + "/b20.bin прерван на "), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" КБ: " + reason) || lines[0].ends_with(" МБ: " + reason))
        << lines[0];
}

// A download into a full disk names the file it could not write, as an
// upload's reason does; nothing stays there.
TEST_F(FilesClientServiceTest, ADownloadIntoAFullDiskNamesTheFile) {
    const std::string disk = local / "disk";
    SmallDisk mounted(disk);
    if (!mounted.Why().empty()) GTEST_SKIP() << mounted.Why();
    Put(home / "b20.bin", "");
    ASSERT_EQ(::truncate((home / "b20.bin").c_str(), 4 << 20), 0);
    node::XferPlan plan;
    plan.Dst = disk;
    plan.Items = {{home / "b20.bin", disk + "/b20.bin", 4 << 20}};
    plan.Bytes = 4 << 20;
    node::DownloadRun run(client, plan);
    const node::XferResult r = run.CopyFile(0, {});
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Err.error().Message(), "write " + disk + "/b20.bin: No space left on device");
    EXPECT_EQ(filestest::Snapshot(disk), "");
}

}  // namespace
