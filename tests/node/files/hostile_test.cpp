// A hostile client against a service whose roots are a temporary home and a
// volume: every way out of the roots is refused and touches nothing outside,
// and the service goes on serving. The races swap a folder for a link out of
// the roots while requests run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/server.h"

namespace {

using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Req;
using filestest::WithPw;
using filestest::WithUDP;

// Builds a home and a volume that serve as roots beside an outside tree that must stay untouched,
// plants links and special files in the home, and sends requests over real connections to a
// service on a thread of this process. One test walks a fixed list of requests through Succeeded
// and compares a snapshot of the outside tree after each. The other races requests against a
// thread that swaps a folder for a link, and compares the snapshot once that thread has been
// joined.
class HostileTest : public ::testing::Test {
  protected:
    HostileTest() {
        filestest::MakeOutside(outside / "o");
        Put(home / "file", "inside");
        Mkdir(home / "dir");
        Put(home / "dir/secret.txt", "inside");
        EXPECT_EQ(::symlink((outside / "o").c_str(), (home / "out").c_str()), 0);
        // As many ".." as it takes from the home to "/", then down again.
        std::string rel;
        // One "../" per slash climbs exactly to "/": a home of /tmp/abc has two slashes, so the
        // link starts with "../../". The outside path then follows without its leading slash.
        for (char c : home.path())
            if (c == '/') rel += "../";
        EXPECT_EQ(::symlink((rel + (outside / "o").substr(1)).c_str(), (home / "relout").c_str()),
                  0);
        EXPECT_EQ(::symlink("dir", (home / "in").c_str()), 0);
        // The service runs in this process, so this link leads to its "/", and home/proc/etc means
        // /etc.
        EXPECT_EQ(::symlink("/proc/self/root", (home / "proc").c_str()), 0);
        // The link may be made before its target exists. It leaves the home but ends in the other
        // root, so following it is allowed.
        EXPECT_EQ(::symlink((volume / "v").c_str(), (home / "tovol").c_str()), 0);
        Put(volume / "v", "volume");
        // Opening a FIFO for reading normally blocks until a writer comes, so a request for it has
        // to be refused rather than wait.
        EXPECT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
        // A character device (the null device); containers may forbid it.
        hasDevice = ::mknod((home / "dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        // Taken last, once the tree is complete. It holds inode numbers and modes as well as
        // contents, so a file replaced by an identical copy still shows.
        before = filestest::Snapshot(outside.path());
    }

    // The order of these members matters: roots reads the paths of home and volume, and host takes
    // roots. Destruction runs in reverse, so the service stops before the directories go.
    testing_support::TempDir home, volume, outside;
    std::vector<node::FileEntry> roots = {{home.path(), true, 0}, {volume.path(), true, 0}};
    filestest::FilesHost host{roots};
    bool hasDevice = false;
    std::string before;
};

// Whether the answer to req was a success; content is sent after a go-ahead.
bool Succeeded(filestest::FilesHost& host, const node::FileReq& req, std::string& answer) {
    auto c = host.Dial();
    if (!c || !c->Send(req)) return true;  // counts against the test
    // A connection closed without an answer gives an empty line, which matches none of the success
    // forms below and so counts as refused.
    answer = c->Line().value_or("");
    if (req.Op == "list") {
        auto r = node::DecodeListReply(answer);
        return r && r->Entries.has_value();
    }
    // The size line alone counts as success; the content is left unread.
    if (req.Op == "get") return answer.starts_with(R"({"size":)");
    if (req.Op == "put") {
        // Anything but the exact go-ahead is a refusal, and then no content is sent. After it, the
        // last line decides, so a put may still be refused once its bytes have arrived.
        if (answer != R"({"size":0})") return false;
        (void)c->Send(std::string(static_cast<std::size_t>(req.Size), 'X'));
        answer = c->Line().value_or("");
        return answer == R"({"ok":true})";
    }
    return answer.find(R"("ok":true)") != std::string::npos;
}

TEST_F(HostileTest, EveryEscapeIsRefused) {
    const std::string h = home.path();
    const std::string o = outside / "o";
    // Longer than the 255 bytes Linux allows for one name; the path below exceeds its 4096-byte
    // limit for a whole path.
    const std::string longName(300, 'n');
    const std::string longPath = h + "/" + std::string(5000, 'p');
    std::vector<node::FileReq> attempts;
    // The last entry reaches the home's parent whichever way ".." is resolved: by text, "in/.."
    // cancels out; through the link, dir's parent is the home.
    for (const std::string& p :
         std::vector<std::string>{o, h + "/out", h + "/out/sub", h + "/relout", h + "/relout/sub",
                                  h + "/..", "/", "/etc", h + "/proc", h + "/proc/etc",
                                  std::string("rel"), h + "/in/../../" + o.substr(1)}) {
        attempts.push_back(Req("list", p));
    }
    for (const std::string& p : std::vector<std::string>{
             o + "/secret.txt", h + "/out/secret.txt", h + "/relout/secret.txt", "/etc/passwd",
             h + "/proc/etc/passwd", h + "/fifo", h + "/dev", h + "/dir", h + "/" + longName,
             std::string("file"), longPath, h + "\\..\\..\\etc\\passwd"}) {
        attempts.push_back(Req("get", p));
    }
    // The explicit length keeps the NUL byte in the path. Cut at the NUL, it would name the
    // existing home/file and the get would succeed.
    attempts.push_back(Req("get", h + std::string("/file\0", 6)));
    for (const std::string& p : std::vector<std::string>{
             o + "/new.txt", o + "/secret.txt", h + "/out/new.txt", h + "/out/secret.txt",
             h + "/relout/x", h + "/out", h + "/relout", h + "/fifo", h + "/dev", h + "/dir",
             h + "/../x", h + "/" + longName, h + "/out/deep/er/x", h + "/proc/tmp/x", longPath,
             std::string("x")}) {
        attempts.push_back(Req("put", p, 4));
    }
    for (const std::string& p :
         std::vector<std::string>{o + "/d", h + "/out/d", h + "/relout/a/b", h + "/proc/tmp/d"}) {
        attempts.push_back(Req("mkdir", p));
        attempts.push_back(Req("mkdir", p, 0, "", true));
    }
    attempts.push_back(Req("mkdir", h + "/" + longName, 0, "", true));
    // Besides paths that lead outside, this tries the two roots themselves, which must not be
    // removable.
    for (const std::string& p : std::vector<std::string>{
             o + "/secret.txt", o, h + "/out/secret.txt", h + "/out/sub", h + "/relout/sub",
             h + "/proc/tmp", h, volume.path(), "/", std::string("dir"), h + "/in/../../x"}) {
        attempts.push_back(Req("remove", p));
    }
    // Here the path is often a legitimate one and the new name carries the escape, through
    // separators, ".." or excess length. The last pair tries to rename a root.
    for (const auto& [p, n] : std::vector<std::pair<std::string, std::string>>{
             {o + "/secret.txt", "x"},
             {h + "/out/secret.txt", "x"},
             {h + "/out/sub", "y"},
             {h + "/file", "../escape"},
             {h + "/file", "/tmp/escape"},
             {h + "/file", longName},
             {h + "/file", ".."},
             {h + "/dir", "dir\\..\\..\\x"},
             {h, "other"},
         }) {
        attempts.push_back(Req("rename", p, 0, n, false));
    }

    for (const node::FileReq& req : attempts) {
        SCOPED_TRACE(req.Op + " " + req.Path.substr(0, 120) + " " + req.Name.substr(0, 40));
        std::string answer;
        EXPECT_FALSE(Succeeded(host, req, answer)) << answer;
        // ASSERT stops at the first change, so the trace names the request that caused it; a wrong
        // answer alone lets the loop go on.
        ASSERT_EQ(filestest::Snapshot(outside.path()), before);
    }
    // Invalid UTF-8 in the request line gets no answer at all.
    auto c = host.Dial();
    // Sent as raw text, so the bad byte reaches the service just as written here.
    ASSERT_TRUE(c->Send("{\"op\":\"get\",\"path\":\"" + o + "/secret.txt\xff\"}\n"));
    EXPECT_TRUE(c->Closed());

    EXPECT_EQ(filestest::Snapshot(outside.path()), before);
    EXPECT_EQ(filestest::Read(home / "file"), "inside");
    // Exists uses lstat, so this checks that the link itself survived the put aimed at it, not
    // that its target is there.
    EXPECT_TRUE(Exists(home / "out"));

    // Links that stay beneath a root are followed, and the service goes on.
    std::string answer;
    EXPECT_TRUE(Succeeded(host, Req("get", home / "in/secret.txt"), answer)) << answer;
    EXPECT_TRUE(Succeeded(host, Req("get", home / "tovol"), answer)) << answer;
    EXPECT_TRUE(Succeeded(host, Req("list", home.path()), answer)) << answer;
}

// A folder in the home is swapped, over and over, for a link out of the
// roots while gets, puts and removals run through it. Nothing outside ever
// changes and no get returns what lies outside.
TEST_F(HostileTest, SwappedFolderRaces) {
    const std::string sw = home / "sw";
    const std::string aside = home / "aside";
    Mkdir(sw);
    Put(sw + "/secret.txt", "inside");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // The flag is read only between rounds, so a swap that has begun runs through all its
        // steps before the thread ends.
        while (!stop) {
            // If the folder cannot be moved aside, the round starts over, leaving out the link
            // steps.
            if (::rename(sw.c_str(), aside.c_str()) != 0) {
                std::this_thread::yield();
                continue;
            }
            (void)::symlink((outside / "o").c_str(), sw.c_str());
            // Gives requests a chance to run while the link is in place.
            std::this_thread::yield();
            (void)::unlink(sw.c_str());
            (void)::rename(aside.c_str(), sw.c_str());
        }
    });
    int leaks = 0;
    for (int round = 0; round < 1000; ++round) {
        {
            // Plain calls skip the handshake, which keeps a thousand rounds of four calls cheap.
            auto c = host.Plain();
            ASSERT_TRUE(c->Send(Req("get", sw + "/secret.txt")));
            const std::string line = c->Line().value_or("");
            // "inside" and "secret" are both six bytes long, so the size cannot tell them apart
            // and the content has to be read. Once a put has stored "pwned" in the home's copy,
            // its size is 5 and the comparison stops at the first line.
            if (line == R"({"size":6})" && c->Content(6) == "secret") ++leaks;
        }
        {
            auto c = host.Plain();
            ASSERT_TRUE(c->Send(Req("put", sw + "/secret.txt", 5)));
            // Either answer is fine, since the path may lead to the real folder at that moment;
            // only the final snapshot judges the writes.
            if (c->Line() == R"({"size":0})") {
                (void)c->Send("pwned");
                (void)c->Line();
            }
        }
        {
            auto c = host.Plain();
            ASSERT_TRUE(c->Send(Req("put", sw + "/sub/new.txt", 1)));
            if (c->Line() == R"({"size":0})") {
                (void)c->Send("n");
                (void)c->Line();
            }
        }
        {
            auto c = host.Plain();
            // The outside tree has a "sub" with a file in it, so a removal that went through the
            // link would show in the snapshot.
            ASSERT_TRUE(c->Send(Req("remove", sw + "/sub")));
            (void)c->Line();
        }
    }
    stop = true;
    // Joined before the checks, so no swap is running when the snapshot is taken and the locals
    // the thread refers to outlive it.
    swapper.join();
    EXPECT_EQ(leaks, 0);
    EXPECT_EQ(filestest::Snapshot(outside.path()), before);
}

}  // namespace
