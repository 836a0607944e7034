// Files through the viewer's clipboard: the host's announced files promised
// here and fetched over a real file service when pasted, and files copied
// here offered to the host and uploaded when it pastes them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/conn.h"
#include "app/remote/clipremote.h"
#include "app/remote/remote.h"
#include "base/linereader.h"
#include "fakehost.h"
#include "node/cmd/cmdharness.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/paths.h"
#include "node/files/server.h"
#include "node/files/sessionfix.h"
#include "node/logcapture.h"
#include "remotefakes.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using filestest::Exists;
using filestest::Put;
using filestest::Read;

// 2^30 bytes, held in 64 bits: the cases below multiply it by 2 and by -2, and 2 * 2^30 = 2^31
// would not fit a 32-bit int.
constexpr std::int64_t kGiB = 1073741824;

// Polls on the calling thread and returns as soon as pred holds. 2000 rounds of 10 ms give it at
// least 20 s, and a last call after the final sleep decides the result. Where another thread
// changes what pred reads, pred has to do its own locking.
template <typename F>
bool eventually(F pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// A success becomes "ok", so a comparison with an expected error text fails and shows that the
// fetch went through.
std::string errOf(const base::Result<std::string>& r) {
    return r ? "ok" : r.error().Message();
}

// Folders named zelmoran-clip-* in dir.
std::vector<std::string> clipDirs(const std::string& dir) {
    // The iterator gives no fixed order, so a caller that takes element 0 relies on there being
    // one such folder.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("zelmoran-clip-")) {
            out.push_back(e.path().string());
        }
    }
    return out;
}

// The viewer's promise of the host's files over a real file service.
class PromiseTest : public ::testing::Test {
  protected:
    // TMPDIR is set before a test can make a bridge, so the folders its fetches create land in
    // temp, where the tests list them.
    PromiseTest() {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        Put(home / "a.txt", "alpha");
        filestest::Mkdir(home / "d");
        Put(home / "d/x", "x");
    }
    // The environment belongs to the whole process and would outlast the fixture. The body of a
    // destructor runs before the members go, so the variable is cleared while temp still exists.
    ~PromiseTest() override { ::unsetenv("TMPDIR"); }

    // The session maker hands out a new client linked to the counting dialler, so the tests can
    // tell a download from a reuse. It captures the fixture, which must therefore outlive the
    // bridge; the tests keep the bridge in a local. The default delay of an hour keeps folders
    // from vanishing during a test.
    std::unique_ptr<app::clipRemote> Bridge(std::chrono::nanoseconds removeAfter = 1h) {
        return std::make_unique<app::clipRemote>(
            board,
            [this] {
                auto s = std::make_shared<node::FilesClient>();
                s->Dial = dialler.Link();
                return s;
            },
            env, removeAfter);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> n;
        for (const auto& p : board->Promise().first)
            n.push_back(p.Name);
        return n;
    }
    // Size and Dir are what the host claims, independent of what is on disk. The default 5 is the
    // length of "alpha" in a.txt; the folder d is announced with size 1.
    node::PromisedFile At(const std::string& name, std::int64_t size = 5, bool dir = false) {
        return {.Path = home / name, .Name = name, .Size = size, .Dir = dir};
    }

    testing_support::TempDir temp;  // the system's temporary folder
    testing_support::TempDir home;  // the host's files
    std::shared_ptr<nodetest::FakeBoard> board = std::make_shared<nodetest::FakeBoard>();
    node::HostEnv env;
    // Members are built in the order they are declared: home must stand before host, which serves
    // its path, and host before dialler, which takes its port.
    filestest::FilesHost host{node::rootsFrom(home.path(), {})};
    filestest::Dialler dialler{host.port};
};

TEST_F(PromiseTest, RefusedListsKeepTheOldPromise) {
    nodetest::LogCapture log;
    auto clip = Bridge();
    // (1 GiB - 1) + 1 is exactly 1 GiB, so the limit itself is still accepted; the first case
    // below goes one byte past it.
    clip->promiseFiles({At("a", kGiB - 1), At("b", 1)});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"})) << "1 GiB in all is promised";
    std::vector<node::PromisedFile> many;
    // Sizes of 0 keep the total at nothing, so the number of entries, one over 4096, is the sole
    // ground for refusal.
    for (int i = 0; i < 4097; ++i)
        many.push_back(At("m" + std::to_string(i), 0));
    // Two cases aim at the adding up. Sizes of 1, 2 and -2 GiB sum to 1 GiB, which a plain total
    // would accept, so the negative entry has to be refused by itself. Two sizes of INT64_MAX
    // overflow a signed 64-bit sum, so the limit must be checked without forming that sum.
    struct Case {
        const char* what;
        std::vector<node::PromisedFile> files;
        std::string logged;
    } cases[] = {
        {"one byte more", {At("c", kGiB), At("d", 1)}, "не обещаем — вставка замерла бы надолго"},
        {"a negative size hiding the rest",
         {At("c", kGiB), At("d", 2 * kGiB), At("e", -2 * kGiB)},
         "\"e\": размер"},
        {"the largest sizes", {At("c", INT64_MAX), At("d", INT64_MAX)}, "не обещаем"},
        {"4097 entries", many, "слишком много файлов (4097, предел 4096)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clip->promiseFiles(c.files);
        EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
        bool found = false;
        for (const auto& l : log.Lines())
            found = found || l.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.logged;
    }
}

TEST_F(PromiseTest, FetchedOnceIntoAPrivateFolder) {
    // Taken before the bridge exists, so the later comparison also covers anything that making the
    // bridge or the promise would write.
    const std::string outside = filestest::Snapshot(temp.path());
    auto clip = Bridge();
    // All five entries are promised, bad names included; a name is judged when its entry is
    // fetched. The s suffix keeps the zero byte inside the last name, which a plain C string would
    // cut to "n".
    clip->promiseFiles({At("a.txt"), At("d", 1, true), At(".."), At("a/b"), At("n\0ul"s)});
    auto fetch = board->Promise().second;
    ASSERT_TRUE(fetch);
    // The list has entries 0 to 4, so 5 is the first index past its end.
    EXPECT_EQ(errOf(fetch(5)), "этого в обещании не было");
    EXPECT_EQ(errOf(fetch(2)), R"(недоброе имя "..")");
    EXPECT_EQ(errOf(fetch(3)), R"(недоброе имя "a/b")");
    EXPECT_EQ(errOf(fetch(4)), R"(недоброе имя "n\x00ul")");
    // The count is still zero after four refusals: index and name are checked before a connection
    // is made.
    EXPECT_EQ(dialler.dials.load(), 0);
    EXPECT_EQ(filestest::Snapshot(temp.path()), outside) << "nothing written";

    auto a = fetch(0);
    ASSERT_TRUE(a) << a.error().Message();
    const auto dirs = clipDirs(temp.path());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(*a, dirs[0] + "/0/a.txt");
    EXPECT_EQ(Read(*a), "alpha");
    struct stat st {};
    ASSERT_EQ(::stat(dirs[0].c_str(), &st), 0);
    // Mode 0700 on the outer folder keeps other users out of everything below it, whatever the
    // modes inside.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dirs[0] + "/0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(::umask(::umask(0))));
    auto d = fetch(1);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(Read(*d + "/x"), "x");

    // A second paste: no second download.
    const int dials = dialler.dials.load();
    // The same path comes back and the dial count stays put, so the second paste is served from
    // the copy already on disk.
    EXPECT_EQ(fetch(0).value_or(""), *a);
    EXPECT_EQ(dialler.dials.load(), dials);
}

TEST_F(PromiseTest, FoldersGoAfterTheDelay) {
    auto clip = Bridge(100ms);
    clip->promiseFiles({At("a.txt")});
    auto fetch = board->Promise().second;
    auto first = fetch(0);
    ASSERT_TRUE(first) << first.error().Message();
    const std::string dir = clipDirs(temp.path()).at(0);
    EXPECT_TRUE(eventually([&] { return !Exists(dir); }));
    // After removal a paste downloads again, into a new folder.
    auto again = fetch(0);
    // The fetch function taken before the removal still works afterwards. A different path shows
    // that the removed folder's name is not used again.
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_NE(*again, *first);
    EXPECT_EQ(Read(*again), "alpha");
    // A new promise lets the old folder go too.
    clip->promiseFiles({At("d", 1, true)});
    EXPECT_TRUE(eventually([&] { return clipDirs(temp.path()).empty(); }));
}

// The session maker returns null here, standing for a closed window. The promise is still made,
// and the fetch has to turn the null into an error.
TEST_F(PromiseTest, NoSessionNoFetch) {
    auto clip = std::make_unique<app::clipRemote>(
        board, [] { return std::shared_ptr<node::FilesClient>(); }, env);
    clip->promiseFiles({At("a.txt")});
    EXPECT_EQ(errOf(board->Promise().second(0)), "управление тем компьютером закрыто");
}

// The viewer's offers, against a scripted host that reads the viewer's lines.
class OfferTest : public ::testing::Test {
  protected:
    // Connects a real session to the fake host. The host's handler stores the lines it reads under
    // mu and wakes Next, until reading fails or the connection ends.
    OfferTest() {
        host.Listen(node::HostService::Cmd, [this](base::Conn& c) {
            base::LineReader in(c, node::CmdLines());
            for (;;) {
                auto l = in.Next();
                if (!l) return;
                std::lock_guard lock(mu);
                lines.emplace_back(*l);
                cv.notify_all();
            }
        });
        app::DialOptions o;
        o.Ports = host.Ports();
        auto d = app::DialEntry(apptest::LoopbackEntry(), "", o);
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(d.C);
        conn = std::shared_ptr<app::Conn>(std::move(d.C));
        app::RemoteOptions ro;
        ro.Timers = std::make_shared<apptest::FakeTimers>();
        ro.Book = node::LoadPeers(dir / "peers.json");
        ro.Board = board;
        ro.Env = &env;
        ro.MakeClip = app::clipMaker(env);
        session = app::newRemote(conn, nullptr, "t", 0, ro);
    }
    // Members are destroyed in reverse order, which would take ui before the session. Resetting
    // here lets the session go while ui, env and the host are all still alive.
    ~OfferTest() override { session.reset(); }

    // The next line of type t the host read.
    std::string Next(const std::string& t) {
        // Waits up to 20 s and returns an empty string if no such line comes. The line found is
        // taken out of the queue, so a second call looks for a later one, while lines of other
        // types stay. The match is on raw text, so it needs the type written as "t":"clipfiles"
        // with no spaces.
        std::unique_lock lock(mu);
        std::string got;
        cv.wait_for(lock, 20s, [&] {
            for (auto it = lines.begin(); it != lines.end(); ++it) {
                if (it->find(R"("t":")" + t + "\"") != std::string::npos) {
                    got = *it;
                    lines.erase(it);
                    return true;
                }
            }
            return false;
        });
        return got;
    }
    // Hands the session a state notice directly, as though the host had sent it; the fake host
    // itself sends nothing.
    void ClipIn(bool on) {
        node::Notice n;
        n.T = "state";
        n.ClipIn = on;
        session->notice(ui, n);
    }

    // Guards lines, which the host's handler fills while the test reads.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    testing_support::TempDir dir;
    apptest::FakeHost host;
    node::HostEnv env;
    std::shared_ptr<nodetest::FakeBoard> board = std::make_shared<nodetest::FakeBoard>();
    std::shared_ptr<app::Conn> conn;
    std::shared_ptr<app::remote> session;
    apptest::FakeUI ui;
};

TEST_F(OfferTest, OffersOnlyToAHostThatTakesFiles) {
    nodetest::LogCapture log;
    Put(dir / "one.txt", "1");
    const std::string note =
        "Буфер обмена: тот компьютер не принимает файлы из нашего буфера (у него старая версия) — "
        "скопированные здесь файлы туда не поедут";
    // No state notice has come yet, so the session does not know of a host that takes files. Two
    // offers must still log the note once.
    session->offerClipFiles({dir / "one.txt"});
    session->offerClipFiles({dir / "one.txt"});
    int notes = 0;
    for (const auto& l : log.Lines())
        notes += l == note;
    EXPECT_EQ(notes, 1);

    ClipIn(true);
    // The missing path is dropped and the rest of the offer goes out: the decoded list below holds
    // one.txt alone.
    session->offerClipFiles({dir / "one.txt", dir / "missing"});
    const std::string line = Next("clipfiles");
    auto cmd = node::DecodeCmd(line);
    ASSERT_TRUE(cmd) << line;
    EXPECT_EQ(cmd->O.size(), 16u);
    EXPECT_EQ(cmd->F, (std::vector<node::PromisedFile>{{"", "one.txt", 1, false}}))
        << "no local path goes out";

    // Too much, or a name the host could not take: not offered.
    filestest::Mkdir(dir / "big");
    const int fd = ::open((dir / "big/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file by truncation sets its length, one byte over 1 GiB, without writing that
    // much data.
    ASSERT_EQ(::ftruncate(fd, kGiB + 1), 0);
    ::close(fd);
    // CON is a reserved device name on Windows, even with an extension.
    Put(dir / "con.txt", "c");
    session->offerClipFiles({dir / "big"});
    session->offerClipFiles({dir / "con.txt"});
    // A clipneed for an offer no longer current is refused.
    node::Notice need;
    need.T = "clipneed";
    need.O = "0123456789abcdef";
    need.To = "/tmp/x";
    need.I = {0};
    session->answerClipNeed(need);
    EXPECT_EQ(
        Next("clipdone"),
        R"({"t":"clipdone","o":"0123456789abcdef","error":"это предложение уже не действует"})");
    // Lines arrive in the order they were sent, so with clipdone read, a clipfiles line from the
    // two offers before it would be in the queue too. The accepted offer's line was removed by
    // Next, so one found here would belong to a refused offer.
    std::lock_guard lock(mu);
    for (const auto& l : lines)
        EXPECT_EQ(l.find("clipfiles"), std::string::npos) << l;
}

TEST_F(OfferTest, AClosingWindowUploadsNothing) {
    nodetest::LogCapture log;
    Put(dir / "one.txt", "1");
    ClipIn(true);
    session->offerClipFiles({dir / "one.txt"});
    auto cmd = node::DecodeCmd(Next("clipfiles"));
    ASSERT_TRUE(cmd);
    session->close();
    node::Notice need;
    need.T = "clipneed";
    // The id is that of the current offer, so the refusal comes from the closed window and not
    // from a stale id as in the test above.
    need.O = cmd->O;
    need.To = dir / "drop";
    need.I = {0};
    session->answerClipNeed(need);
    EXPECT_TRUE(log.Has("Буфер обмена: там вставляют наши файлы, а окно управления уже закрыто"));
    EXPECT_FALSE(Exists(dir / "drop"));
}

// A hostile host's lists through the session's notice loop: refused with a
// log line, or promised with names that are never fetched; nothing written.
TEST(ClipFilesHostile, ListsFromAFakeHost) {
    // The peer book gets a folder of its own, so that temp can be checked for being empty at the
    // end.
    testing_support::TempDir temp, book;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    std::string many = R"({"t":"clipfiles","f":[)";
    for (int i = 0; i < 5000; ++i)
        many +=
            std::string(i ? "," : "") + R"({"p":"/x","n":"m)" + std::to_string(i) + R"(","s":0})";
    many += "]}\n";
    const std::string lines =
        R"({"t":"clipfiles","f":[{"p":"/etc/passwd","n":"..","s":1},{"p":"/x","n":"a/b","s":1},)"
        R"({"p":"/x","n":"n\u0000ul","s":1},{"p":"/x","n":"../../up","s":1}]})"
        "\n" +
        many +
        R"({"t":"clipfiles","f":[{"p":"/x","n":"a","s":-5},{"p":"/y","n":"b","s":2000000000}]})" +
        "\n";
    apptest::FakeHost host;
    base::Done sent;
    host.Listen(node::HostService::Cmd, [&](base::Conn& c) {
        (void)base::WriteText(c, lines);
        sent.Raise();
        // Reading on keeps the handler from returning right after the lists are sent; it ends when
        // the viewer's side closes.
        base::LineReader in(c, node::CmdLines());
        while (in.Next()) {
        }
    });
    nodetest::LogCapture log;
    app::DialOptions o;
    o.Ports = host.Ports();
    auto d = app::DialEntry(apptest::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    std::shared_ptr<app::Conn> conn(std::move(d.C));
    node::HostEnv env;
    auto board = std::make_shared<nodetest::FakeBoard>();
    app::RemoteOptions ro;
    ro.Timers = std::make_shared<apptest::FakeTimers>();
    ro.Book = node::LoadPeers(book / "peers.json");
    ro.Board = board;
    ro.Env = &env;
    ro.MakeClip = app::clipMaker(env);
    auto session = app::newRemote(conn, nullptr, "t", 0, ro);
    apptest::FakeUI ui;
    // The loop blocks until the session closes, so it needs its own thread. It uses session and ui
    // by reference and must be joined before either goes.
    std::thread notices([&] { session->noticeLoop(ui); });
    auto seen = [&](const std::string& part) {
        for (const auto& l : log.Lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return seen("слишком много файлов (5000, предел 4096)"); }));
    // The list with the negative size is the last one sent. Once its refusal is logged all three
    // have been handled, and the promise read below is the final one.
    EXPECT_TRUE(eventually([&] { return seen(R"("a": размер -5)"); }));
    ASSERT_TRUE(board->log.WaitFor({"PromiseFiles 4"}));
    auto promise = board->Promise();
    ASSERT_EQ(promise.first.size(), 4u) << "the refused lists left the first promise";
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto r = promise.second(i);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Message().starts_with("недоброе имя")) << r.error().Message();
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    // Closing ends the notice loop, which lets join return; the session is released after no
    // thread uses it any more.
    session->close();
    notices.join();
    session.reset();
    ::unsetenv("TMPDIR");
}

// The whole exchange against the real command and file services in this
// process: files copied here land in the host's folder when it pastes.
TEST(ClipFilesRound, ViewerToHost) {
    testing_support::TempDir temp, local, book;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    nodetest::CmdHost cmd;
    cmd.clipboard.FilesIn = true;
    cmd.clipboard.Offers.Poll = 10ms;
    cmd.clipboard.Offers.Answer = 20s;
    node::Files files{cmd.env};
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    const int filesPort = (*ln)->Port();
    // Serve blocks until Stop, hence the thread. It takes over the listener, so the port had to be
    // read before the move.
    std::thread served([&, l = std::move(*ln)]() mutable { (void)files.Serve(std::move(l)); });
    cmd.Start();

    app::DialOptions o;
    o.Ports = {.Cmd = cmd.port, .Files = filesPort};
    o.Times.Dial = 5s;
    auto d = app::DialEntry(apptest::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    std::shared_ptr<app::Conn> conn(std::move(d.C));
    // Both sides run in this one process; the viewer gets its own environment and board, apart
    // from the host's.
    node::HostEnv viewerEnv;
    auto board = std::make_shared<nodetest::FakeBoard>();
    app::RemoteOptions ro;
    ro.Timers = std::make_shared<apptest::FakeTimers>();
    ro.Book = node::LoadPeers(book / "peers.json");
    ro.Board = board;
    ro.Env = &viewerEnv;
    ro.MakeClip = app::clipMaker(viewerEnv);
    auto session = app::newRemote(conn, nullptr, "t", 0, ro);
    apptest::FakeUI ui;
    std::thread notices([&] { session->noticeLoop(ui); });

    Put(local / "f.txt", "contents");
    Put(local / "empty", "");
    filestest::Mkdir(local / "tree");
    filestest::Mkdir(local / "tree/sub");
    Put(local / "tree/sub/z", "zz");
    node::Notice state;
    state.T = "state";
    state.ClipIn = true;
    // Without a state that says the host takes files, the session would log a note and offer
    // nothing.
    session->notice(ui, state);
    nodetest::LogCapture log;
    session->offerClipFiles({local / "f.txt", local / "empty", local / "tree"});
    ASSERT_TRUE(cmd.board->log.WaitFor({"PromiseFiles 3"}));
    auto fetch = cmd.board->Promise().second;
    // Two pastes run at once and the third follows after both have finished. All are answered from
    // one request for the whole offer, which the count of log lines below confirms.
    auto first = std::async(std::launch::async, [&] { return fetch(0); });
    auto third = std::async(std::launch::async, [&] { return fetch(2); });
    auto f = first.get();
    ASSERT_TRUE(f) << f.error().Message();
    auto t = third.get();
    ASSERT_TRUE(t) << t.error().Message();
    auto e = fetch(1);
    ASSERT_TRUE(e) << e.error().Message();
    // Position 0 means the path starts with this text: the file landed in a folder the host made
    // under TMPDIR and is not the local original.
    EXPECT_EQ(f->find(temp.path() + "/zelmoran-clip-in-"), 0u) << *f;
    EXPECT_EQ(Read(*f), "contents");
    EXPECT_EQ(Read(*e), "");
    EXPECT_EQ(Read(*t + "/sub/z"), "zz");
    int asked = 0;
    for (const auto& l : log.Lines())
        asked += l.starts_with("Буфер обмена: на том компьютере вставляют наши файлы (3)");
    EXPECT_EQ(asked, 1);

    // The viewer goes first, while both services still run: close ends the notice loop so that its
    // thread can be joined. Then files.Stop makes Serve return, without which the last join would
    // wait forever.
    session->close();
    notices.join();
    session.reset();
    cmd.Stop();
    files.Stop();
    served.join();
    ::unsetenv("TMPDIR");
}

}  // namespace
