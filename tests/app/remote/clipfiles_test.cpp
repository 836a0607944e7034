// Files through the viewer session's clipboard: the host's announced files
// promised here through the notice loop, and files copied here offered to
// the host and uploaded when it pastes them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/remote/remote.h"
#include "base/linereader.h"
#include "base/timers.h"
#include "node/cmd/cmdharness.h"
#include "node/dial/hostconn.h"
#include "node/fakeclock.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/server.h"
#include "node/files/sessionfix.h"
#include "node/logcapture.h"
#include "remotefakes.h"
#include "support/fakehost.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using filestest::Exists;
using filestest::Put;
using filestest::Read;

// 1024 * 1024 * 1024 bytes; the file that is too large to offer is made one byte longer than this.
constexpr std::int64_t kGiB = 1073741824;

// Polls pred on the calling thread for about 20 s (2000 times 10 ms) and looks once more after the
// last sleep. The predicate may run many times, so it must not change what it tests.
template <typename F>
bool eventually(F pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// The viewer's offers, against a scripted host that reads the viewer's lines.
class OfferTest : public ::testing::Test {
  protected:
    OfferTest() {
        // The scripted host never answers: it stores each line the viewer sends and wakes Next,
        // until the connection ends. The service is set up before Ports() is read for the dial.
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
        node::DialOptions o;
        o.Ports = host.Ports();
        auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
        // EXPECT rather than ASSERT, as a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(d.C);
        conn = std::shared_ptr<node::HostConn>(std::move(d.C));
        app::RemoteOptions ro;
        ro.Timers = apptest::StillTimers();
        ro.Book = node::LoadPeers(dir / "peers.json");
        ro.Board = board;
        // The session gets a plain pointer into env, so env has to live longer than the session.
        ro.Env = env.Shared().get();
        session = app::newRemote(conn, nullptr, "t", 0, ro);
    }
    // Members are destroyed in reverse order, which would take ui away before the session.
    // Dropping the session here, ahead of all members, leaves everything it was given alive until
    // it is gone.
    ~OfferTest() override { session.reset(); }

    // The next line of type t the host read.
    std::string Next(const std::string& t) {
        // Takes the first stored line of the type and removes it, so a second call waits for
        // another one; lines of other types stay for later checks. Gives "" when none came within
        // 20 s.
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
    // Hands the session a state notice directly, as if the host had sent it, to say whether the
    // host takes files.
    void ClipIn(bool on) {
        node::Notice n;
        n.T = "state";
        n.ClipIn = on;
        session->notice(ui, n);
    }

    // The host's handler uses these three from its own thread. They are declared before host, so
    // they are destroyed after it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    testing_support::TempDir dir;
    testing_support::FakeHost host;
    node::HostEnv env;
    std::shared_ptr<nodetest::FakeBoard> board = std::make_shared<nodetest::FakeBoard>();
    std::shared_ptr<node::HostConn> conn;
    std::shared_ptr<app::remote> session;
    apptest::FakeUI ui;
};

// Before any state notice the host counts as one that takes no files: nothing is offered, and the
// explanation is logged once, however often files are copied.
TEST_F(OfferTest, OffersOnlyToAHostThatTakesFiles) {
    nodetest::LogCapture log;
    Put(dir / "one.txt", "1");
    const std::string note =
        "Буфер обмена: тот компьютер не принимает файлы из нашего буфера (у него старая версия) — "
        "скопированные здесь файлы туда не поедут";
    session->offerClipFiles({dir / "one.txt"});
    session->offerClipFiles({dir / "one.txt"});
    int notes = 0;
    for (const auto& l : log.Lines())
        notes += l == note;
    EXPECT_EQ(notes, 1);

    ClipIn(true);
    // The missing path is left out and the rest is still offered. The entry that goes out has an
    // empty path, the bare name, the size of 1 byte and no folder flag.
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
    // Growing the file with ftruncate gives it the size without writing a gibibyte of data. It
    // lies in a folder, so the limit has to count what the folder holds.
    ASSERT_EQ(::ftruncate(fd, kGiB + 1), 0);
    ::close(fd);
    // "con" is a reserved device name on Windows, with or without an extension.
    Put(dir / "con.txt", "c");
    session->offerClipFiles({dir / "big"});
    session->offerClipFiles({dir / "con.txt"});
    // A clipneed for an offer no longer current is refused.
    node::Notice need;
    // The refusal also marks a point in the stream: it is asked for after both offers, so once the
    // host has read it the stored lines can be searched for offers that should not exist.
    need.T = "clipneed";
    need.O = "0123456789abcdef";
    need.To = "/tmp/x";
    need.I = {0};
    session->notice(ui, need);
    EXPECT_EQ(
        Next("clipdone"),
        R"({"t":"clipdone","o":"0123456789abcdef","error":"это предложение уже не действует"})");
    // The handler thread may still be adding lines. The one good offer was already taken out by
    // Next, so no line of that type may be left.
    std::lock_guard lock(mu);
    for (const auto& l : lines)
        EXPECT_EQ(l.find("clipfiles"), std::string::npos) << l;
}

// The clipneed names the current offer by its real ID, so what stops the upload is the closed
// session and not a stale ID. The session must log the reason, and the target path must not
// appear.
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
    need.O = cmd->O;
    need.To = dir / "drop";
    need.I = {0};
    session->notice(ui, need);
    EXPECT_TRUE(eventually([&] {
        return log.Has("Буфер обмена: там вставляют наши файлы, а окно управления уже закрыто");
    }));
    EXPECT_FALSE(Exists(dir / "drop"));
}

// A hostile host's lists through the session's notice loop: refused with a
// log line, or promised with names that are never fetched; nothing written.
TEST(ClipFilesHostile, ListsFromAFakeHost) {
    // Temporary files go to temp through TMPDIR, while the peers file has a folder of its own.
    // That keeps temp empty unless a fetch writes something, which the check near the end relies
    // on.
    testing_support::TempDir temp, book;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    // One list of 5000 well-formed files, over the limit of 4096 named in the log line awaited
    // below.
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
    testing_support::FakeHost host;
    base::Done sent;
    host.Listen(node::HostService::Cmd, [&](base::Conn& c) {
        (void)base::WriteText(c, lines);
        sent.Raise();
        // Reading on keeps the connection open until the viewer ends it; returning here would end
        // the handler while the session is still working through the lists.
        base::LineReader in(c, node::CmdLines());
        while (in.Next()) {
        }
    });
    nodetest::LogCapture log;
    node::DialOptions o;
    o.Ports = host.Ports();
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    std::shared_ptr<node::HostConn> conn(std::move(d.C));
    node::HostEnv env;
    auto board = std::make_shared<nodetest::FakeBoard>();
    app::RemoteOptions ro;
    ro.Timers = apptest::StillTimers();
    ro.Book = node::LoadPeers(book / "peers.json");
    ro.Board = board;
    ro.Env = env.Shared().get();
    auto session = app::newRemote(conn, nullptr, "t", 0, ro);
    apptest::FakeUI ui;
    // The notice loop blocks its thread for as long as the session is open, so the checks run on
    // the test's own thread.
    std::thread notices([&] { session->noticeLoop(ui); });
    auto seen = [&](const std::string& part) {
        for (const auto& l : log.Lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    // Both refusals are awaited before the promise is looked at. Otherwise the four files could be
    // seen before the later lists had a chance to replace them.
    EXPECT_TRUE(eventually([&] { return seen("слишком много файлов (5000, предел 4096)"); }));
    EXPECT_TRUE(eventually([&] { return seen(R"("a": размер -5)"); }));
    ASSERT_TRUE(board->log.WaitFor({"PromiseFiles 4"}));
    auto promise = board->Promise();
    ASSERT_EQ(promise.first.size(), 4u) << "the refused lists left the first promise";
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Fetching is where a bad name is refused: the promise was made, but asking for any of its
        // files gives an error.
        auto r = promise.second(i);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Message().starts_with("недоброе имя")) << r.error().Message();
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    // Closing the session ends the notice loop, so it has to come before the join.
    session->close();
    notices.join();
    session.reset();
    ::unsetenv("TMPDIR");
}

// The whole exchange against the real command and file services in this
// process: files copied here, seen by the session's clipboard loop, land in
// the host's folder when it pastes.
TEST(ClipFilesRound, ViewerToHost) {
    // Three separate folders: temp takes what arrives at the host, local holds the files copied on
    // the viewer's side, and book keeps the viewer's peers file.
    testing_support::TempDir temp, local, book;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    nodetest::CmdHost cmd;
    cmd.clipboard.FilesIn = true;
    // A short poll lets the paste move on quickly once the files are there.
    cmd.clipboard.Offers.Poll = 10ms;
    cmd.clipboard.Offers.Answer = 20s;
    node::Files files{cmd.env};
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    // Port 0 lets the system choose a free port. It is read now, because the next statement moves
    // the listener into the serving thread.
    const int filesPort = (*ln)->Port();
    std::thread served(
        [&, l = std::move(*ln)]() mutable { (void)files.Shell().Serve(std::move(l)); });
    cmd.Start();

    node::DialOptions o;
    o.Ports = {.Cmd = cmd.port, .Files = filesPort};
    o.Times.Dial = 5s;
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
    ASSERT_TRUE(d.C);
    std::shared_ptr<node::HostConn> conn(std::move(d.C));
    node::HostEnv viewerEnv;
    auto board = std::make_shared<nodetest::FakeBoard>();
    app::RemoteOptions ro;
    ro.Timers = apptest::StillTimers();
    ro.Book = node::LoadPeers(book / "peers.json");
    ro.Board = board;
    ro.Env = viewerEnv.Shared().get();
    auto session = app::newRemote(conn, nullptr, "t", 0, ro);
    apptest::FakeUI ui;
    // Two loops work together: this one hears the host ask for files, and the clipboard loop below
    // notices files copied here and offers them.
    std::thread notices([&] { session->noticeLoop(ui); });
    base::Done stopWatch;
    std::thread watching([&] { session->clipLoop(stopWatch); });

    Put(local / "f.txt", "contents");
    Put(local / "empty", "");
    filestest::Mkdir(local / "tree");
    filestest::Mkdir(local / "tree/sub");
    Put(local / "tree/sub/z", "zz");
    // Told directly that the host takes files; without this the copy below could be seen while
    // offers are still held back.
    node::Notice state;
    state.T = "state";
    state.ClipIn = true;
    session->notice(ui, state);
    nodetest::LogCapture log;
    // Copied once the watcher has taken its starting point.
    ASSERT_TRUE(eventually([&] { return board->Polls() > 0; }));
    board->Copy(std::nullopt, {local / "f.txt", local / "empty", local / "tree"});
    // The promise on the host's board shows that the offer crossed the connection: two files and
    // one folder make three entries.
    ASSERT_TRUE(cmd.board->log.WaitFor({"PromiseFiles 3"}));
    auto fetch = cmd.board->Promise().second;
    // Two entries are pasted at the same time and a third later. Entry 0 is a plain file, 2 the
    // folder with a nested file, and 1 the empty file.
    auto first = std::async(std::launch::async, [&] { return fetch(0); });
    auto third = std::async(std::launch::async, [&] { return fetch(2); });
    auto f = first.get();
    ASSERT_TRUE(f) << f.error().Message();
    auto t = third.get();
    ASSERT_TRUE(t) << t.error().Message();
    auto e = fetch(1);
    ASSERT_TRUE(e) << e.error().Message();
    // What the paste gets is a path in the host's temporary folder, not the path the files have on
    // the viewer's side.
    EXPECT_EQ(f->find(temp.path() + "/zelmoran-clip-in-"), 0u) << *f;
    EXPECT_EQ(Read(*f), "contents");
    EXPECT_EQ(Read(*e), "");
    EXPECT_EQ(Read(*t + "/sub/z"), "zz");
    // Three fetches, two of them at once, must lead to a single request for all three entries;
    // more lines would mean that the viewer was asked again for files already on their way.
    int asked = 0;
    for (const auto& l : log.Lines())
        asked += l.starts_with("Буфер обмена: на том компьютере вставляют наши файлы (3)");
    EXPECT_EQ(asked, 1);

    // The loops end first, while the session still exists, then the session goes, and the services
    // stop last. The serving thread can be joined only after files.Stop() has ended Serve.
    stopWatch.Raise();
    watching.join();
    session->close();
    notices.join();
    session.reset();
    cmd.Stop();
    files.Stop();
    served.join();
    ::unsetenv("TMPDIR");
}

// Files of the host fetched through a window's clipboard outlive the
// window, as a program handed their paths may still be copying from them:
// the process's timer removes them at their time, or at its own end.
TEST(ClipFilesKept, FetchedFilesOutliveTheWindow) {
    testing_support::TempDir temp, hostFiles, book;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    nodetest::CmdHost cmd;
    node::Files files{cmd.env};
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    const int filesPort = (*ln)->Port();
    std::thread served(
        [&, l = std::move(*ln)]() mutable { (void)files.Shell().Serve(std::move(l)); });
    cmd.Start();
    Put(hostFiles / "a.txt", "alpha");

    node::HostEnv viewerEnv;
    // The removal timer reads this clock, which the test moves by hand, so two minutes pass
    // without waiting. AtEnd::Run makes the timer carry out its pending removals when it is
    // destroyed.
    nodetest::SharedClock clock;
    auto removals = std::make_shared<base::Timers>(base::Timers::AtEnd::Run, clock.Fn());
    auto board = std::make_shared<nodetest::FakeBoard>();
    apptest::FakeUI ui;
    // A window that promises a.txt, has it pasted here and closes: the
    // pasted path.
    const auto pastedThenClosed = [&]() -> std::string {
        node::DialOptions o;
        o.Ports = {.Cmd = cmd.port, .Files = filesPort};
        o.Times.Dial = 5s;
        auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
        EXPECT_TRUE(d.C);
        // The lambda returns a string, so a fatal assertion cannot be used; a failed dial gives an
        // empty path instead.
        if (!d.C) return {};
        app::RemoteOptions ro;
        ro.Timers = apptest::StillTimers();
        ro.Book = node::LoadPeers(book / "peers.json");
        ro.Board = board;
        ro.Env = viewerEnv.Shared().get();
        // Both windows share this timer and the test holds it too, so removals planned by a window
        // stay pending after the window is gone.
        ro.ClipRemovals = removals;
        auto session =
            app::newRemote(std::shared_ptr<node::HostConn>(std::move(d.C)), nullptr, "t", 0, ro);
        (void)board->log.Take();
        node::Notice n;
        n.T = "clipfiles";
        // The size is that of "alpha", 5 bytes, as written to the host's folder above.
        n.F = {{.Path = hostFiles / "a.txt", .Name = "a.txt", .Size = 5}};
        session->notice(ui, n);
        // The board serves both windows and its log was emptied above, so this line can only come
        // from the present window's promise.
        EXPECT_TRUE(board->log.WaitFor({"PromiseFiles 1"}));
        auto got = board->Promise().second(0);
        EXPECT_TRUE(got) << got.error().Message();
        // The session is closed and released before the path is returned, so the callers look at
        // the file with no window left.
        session->close();
        session.reset();
        return got.value_or("");
    };

    const std::string first = pastedThenClosed();
    EXPECT_EQ(Read(first), "alpha");
    // The clock has not moved, so nothing is due yet and the file has to stay.
    removals->RunDueForTests();
    EXPECT_TRUE(Exists(first)) << "kept after the window closed";
    // One second past the 120 s for which a pasted file is kept.
    clock.Advance(121s);
    removals->RunDueForTests();
    EXPECT_FALSE(Exists(first)) << "120 s after the paste";

    const std::string second = pastedThenClosed();
    EXPECT_EQ(Read(second), "alpha");
    // The sessions have let go of the timer by now, so dropping the test's own reference destroys
    // it. The clock was not advanced after the second paste, so this removal comes from the
    // timer's end and not from its time.
    removals.reset();
    EXPECT_FALSE(Exists(second)) << "the timer's end removes what waits";

    cmd.Stop();
    files.Stop();
    served.join();
    ::unsetenv("TMPDIR");
}

}  // namespace
