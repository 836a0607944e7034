// The host's side of file offers from the viewer's clipboard, against the
// real command service on loopback. The test plays the viewer: it offers
// files, reads "clipneed" and puts the files into the named folder itself,
// as the viewer's upload through the file service would, then answers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json.h"
#include "base/timers.h"
#include "node/clip/offer.h"
#include "node/cmd/cmdharness.h"
#include "node/fakeclock.h"
#include "node/logcapture.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using nodetest::CmdHost;
using nodetest::Viewer;

bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

void put(const std::string& path, const std::string& data) {
    testing_support::WriteFile(path, data);
}

// Waits until pred holds, for at most 20 s.
template <typename F>
bool eventually(F pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

std::string offerLine(const std::string& id, const std::string& files) {
    return R"({"t":"clipfiles","o":")" + id + R"(","f":)" + files + "}\n";
}

std::string doneLine(const std::string& id, const std::string& error = {}) {
    std::string s = R"({"t":"clipdone","o":")" + id + "\"";
    if (!error.empty()) s += R"(,"error":)" + base::DumpJson(base::Json(error));
    return s + "}\n";
}

class OfferTest : public ::testing::Test {
  protected:
    OfferTest() {
        host.clipboard.FilesIn = true;
        host.clipboard.Offers.Poll = 10ms;
        host.clipboard.Offers.Answer = 1h;
        host.clipboard.Offers.Stall = 1h;
        host.clipboard.Offers.RemoveAfter = 1h;
        temp.emplace();
        ::setenv("TMPDIR", temp->path().c_str(), 1);
    }
    ~OfferTest() override { ::unsetenv("TMPDIR"); }

    void Connect() {
        host.Start();
        v = Viewer::Dial(host.port);
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->Line());  // the state
    }

    // Offers files and waits until the host promised them.
    void Offer(const std::string& id, const std::string& files) {
        host.board->log.Take();
        v->Send(offerLine(id, files));
        ASSERT_TRUE(host.board->log.WaitFor({"PromiseFiles " + std::to_string(count(files))}));
        host.board->log.Take();
    }
    // The promises made since the last look.
    std::vector<std::string> Promises() {
        std::vector<std::string> out;
        for (auto& c : host.board->log.Take())
            if (c.starts_with("PromiseFiles")) out.push_back(c);
        return out;
    }
    static std::size_t count(const std::string& files) { return base::ParseJson(files)->size(); }

    // Pastes file i on the host, on a thread of its own.
    std::future<base::Result<std::string>> Paste(std::size_t i) {
        auto fetch = host.board->Promise().second;
        return std::async(std::launch::async, [fetch, i] { return fetch(i); });
    }

    // The next "clipneed" as a record.
    node::StateMsg Need() {
        auto m = node::DecodeStateMsg(v->Next("clipneed"));
        EXPECT_TRUE(m);
        return m ? *m : node::StateMsg{};
    }

    static std::string Err(const base::Result<std::string>& r) {
        return r ? "ok: " + *r : r.error().Message();
    }

    // Uploads contents as file 0 of a "clipneed" and answers it.
    void Upload(const node::StateMsg& need, const std::string& name, const std::string& contents) {
        ::mkdir((need.To + "/0").c_str(), 0755);
        put(need.To + "/0/" + name, contents);
        v->Send(doneLine(need.O));
    }

    std::optional<testing_support::TempDir> temp;
    nodetest::SharedClock clock;  // the folder removals' clock
    CmdHost host{clock.Fn()};
    std::unique_ptr<Viewer> v;
};

TEST_F(OfferTest, TwoPastesOneRequest) {
    Connect();
    Offer("of1", R"([{"p":"","n":"a.txt","s":3},{"p":"","n":"d","s":2,"d":true}])");
    EXPECT_EQ(host.board->Promise().first.size(), 2u);
    auto first = Paste(0);
    auto second = Paste(1);
    const node::StateMsg need = Need();
    EXPECT_EQ(need.O, "of1");
    EXPECT_EQ(need.I, (std::vector<std::int64_t>{0, 1}));
    ASSERT_EQ(need.To.rfind(temp->path() + "/zelmoran-clip-in-", 0), 0u) << need.To;
    struct stat st {};
    ASSERT_EQ(::stat(need.To.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::mkdir((need.To + "/0").c_str(), 0755);
    put(need.To + "/0/a.txt", "abc");
    ::mkdir((need.To + "/1").c_str(), 0755);
    ::mkdir((need.To + "/1/d").c_str(), 0755);
    put(need.To + "/1/d/x", "xy");
    v->Send(doneLine("of1"));

    EXPECT_EQ(Err(first.get()), "ok: " + need.To + "/0/a.txt");
    EXPECT_EQ(Err(second.get()), "ok: " + need.To + "/1/d");
    // Later pastes come from the folder: no second request.
    EXPECT_EQ(Err(Paste(0).get()), "ok: " + need.To + "/0/a.txt");
    for (const auto& l : v->Sync())
        EXPECT_EQ(l.find("clipneed"), std::string::npos) << l;
}

// Every paste reaches the offer: within the removal delay it is served from
// the folder and keeps it, after the delay the folder is gone and the next
// paste asks the viewer again.
TEST_F(OfferTest, APasteAfterTheFolderWentAsksAgain) {
    host.clipboard.Offers.RemoveAfter = 120s;
    Connect();
    Offer("again", R"([{"p":"","n":"a.txt","s":3}])");
    auto first = Paste(0);
    const node::StateMsg need = Need();
    Upload(need, "a.txt", "abc");
    const std::string path = need.To + "/0/a.txt";
    ASSERT_EQ(Err(first.get()), "ok: " + path);

    // 100 s later a second paste comes from the folder and keeps it 120 s
    // from then on.
    clock.Advance(100s);
    host.clipboard.Removals->RunDueForTests();
    EXPECT_EQ(Err(Paste(0).get()), "ok: " + path);
    clock.Advance(100s);
    host.clipboard.Removals->RunDueForTests();
    EXPECT_TRUE(exists(path)) << "200 s after the first paste, 100 s after the last";
    for (const auto& l : v->Sync())
        EXPECT_EQ(l.find("clipneed"), std::string::npos) << l;

    clock.Advance(21s);
    host.clipboard.Removals->RunDueForTests();
    EXPECT_FALSE(exists(need.To));
    auto again = Paste(0);
    const node::StateMsg second = Need();
    EXPECT_EQ(second.O, "again");
    EXPECT_NE(second.To, need.To);
    Upload(second, "a.txt", "abc");
    const auto got = again.get();
    ASSERT_EQ(Err(got), "ok: " + second.To + "/0/a.txt");
    EXPECT_EQ(testing_support::ReadFile(*got), "abc");
}

TEST_F(OfferTest, WaitsAndTheirLimits) {
    host.clipboard.Offers.Answer = 300ms;
    host.clipboard.Offers.Stall = 2s;
    Connect();
    Offer("w", R"([{"p":"","n":"big","s":100}])");

    // Silence.
    auto silent = Paste(0);
    Need();
    EXPECT_EQ(Err(silent.get()), "тот компьютер не ответил за 300ms");

    // An upload that keeps growing, slower than the answer wait, then ends.
    auto growing = Paste(0);
    std::string to = Need().To;
    ::mkdir((to + "/0").c_str(), 0755);
    for (int i = 1; i <= 10; ++i) {
        put(to + "/0/big", std::string(static_cast<std::size_t>(i * 10), 'b'));
        std::this_thread::sleep_for(100ms);
    }
    v->Send(doneLine("w"));
    EXPECT_EQ(Err(growing.get()), "ok: " + to + "/0/big");

    // Something arrived, then nothing more.
    ::unlink((to + "/0/big").c_str());
    host.clipboard.Offers.Stall = 300ms;  // read by offers made from now on
    Offer("w2", R"([{"p":"","n":"big","s":100}])");
    auto stalled = Paste(0);
    to = Need().To;
    ::mkdir((to + "/0").c_str(), 0755);
    put(to + "/0/big", "half");
    EXPECT_EQ(Err(stalled.get()), "передача встала: 300ms без единого байта");
}

TEST_F(OfferTest, AnswersThatFailThePaste) {
    Connect();
    struct Case {
        const char* what;
        std::function<void(const std::string& to)> upload;
        std::string error;  // in "clipdone"
        std::string want;
    } cases[] = {
        {"the viewer's failure", [](const std::string&) {}, "диск полон",
         "тот компьютер не отдал файлы: диск полон"},
        {"nothing arrived", [](const std::string&) {}, "", "f не приехал: "},
        {"a folder for a file",
         [](const std::string& to) {
             ::mkdir((to + "/0").c_str(), 0755);
             ::mkdir((to + "/0/f").c_str(), 0755);
         },
         "", "f приехал не тем, что обещали"},
        {"a link for a file",
         [](const std::string& to) {
             ::mkdir((to + "/0").c_str(), 0755);
             put(to + "/target", "t");
             ::symlink((to + "/target").c_str(), (to + "/0/f").c_str());
         },
         "", "f приехал не тем, что обещали"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "bad" + std::to_string(n++);
        Offer(id, R"([{"p":"","n":"f","s":1}])");
        auto paste = Paste(0);
        const std::string to = Need().To;
        c.upload(to);
        v->Send(doneLine(id, c.error));
        const std::string got = Err(paste.get());
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    }
}

TEST_F(OfferTest, StaleAndLeftoverAnswers) {
    nodetest::LogCapture log;
    Connect();
    Offer("old", R"([{"p":"","n":"f","s":1}])");
    Offer("cur", R"([{"p":"","n":"f","s":1}])");
    // An answer while nothing waits stays queued until the next fetch drops it.
    v->Send(doneLine("cur", "давний ответ"));
    v->Sync();
    auto paste = Paste(0);
    const std::string to = Need().To;
    // An answer for the replaced offer is ignored.
    v->Send(doneLine("old"));
    v->Sync();
    EXPECT_TRUE(log.Has("Буфер обмена: ответ по устаревшему предложению файлов — пропускаем"));
    ::mkdir((to + "/0").c_str(), 0755);
    put(to + "/0/f", "1");
    v->Send(doneLine("cur"));
    EXPECT_EQ(Err(paste.get()), "ok: " + to + "/0/f");
}

TEST_F(OfferTest, FailedRefetchKeepsTheOldFolder) {
    Connect();
    Offer("r", R"([{"p":"","n":"a","s":1},{"p":"","n":"b","s":1}])");
    auto paste = Paste(0);
    const std::string to = Need().To;
    for (const char* f : {"0/a", "1/b"}) {
        ::mkdir((to + "/" + std::string(f).substr(0, 1)).c_str(), 0755);
        put(to + "/" + f, "1");
    }
    v->Send(doneLine("r"));
    ASSERT_EQ(Err(paste.get()), "ok: " + to + "/0/a");

    // File 0 vanished: a new request, which fails.
    ::unlink((to + "/0/a").c_str());
    auto again = Paste(0);
    const node::StateMsg need = Need();
    EXPECT_NE(need.To, to);
    v->Send(doneLine("r", "нет"));
    EXPECT_EQ(Err(again.get()), "тот компьютер не отдал файлы: нет");
    // File 1 still comes from the old folder, without a request.
    EXPECT_EQ(Err(Paste(1).get()), "ok: " + to + "/1/b");
    for (const auto& l : v->Sync())
        EXPECT_EQ(l.find("clipneed"), std::string::npos) << l;
}

TEST_F(OfferTest, SessionEndFailsTheWaitingPaste) {
    Connect();
    Offer("g", R"([{"p":"","n":"f","s":1}])");
    auto paste = Paste(0);
    Need();
    v->Close();
    EXPECT_EQ(Err(paste.get()), "тот, кто предложил файлы, уже отключился");
    // Later fetches fail at once.
    EXPECT_EQ(Err(Paste(0).get()), "тот, кто предложил файлы, уже отключился");
    EXPECT_EQ(Err(Paste(1).get()), "этого в обещании не было");
}

TEST_F(OfferTest, OffersTakenOrRefused) {
    nodetest::LogCapture log;
    Connect();
    const std::string file = R"([{"p":"","n":"f","s":1}])";
    // Ids: empty and 65 bytes are ignored without a word; 64 bytes are taken.
    v->Send(offerLine("", file));
    v->Send(offerLine(std::string(65, 'x'), file));
    EXPECT_EQ(v->Sync(), std::vector<std::string>{});
    EXPECT_TRUE(Promises().empty());
    Offer(std::string(64, 'x'), file);

    // Offers that fail the checks are refused every time, the promise stays.
    v->Send(offerLine("a", R"([{"p":"","n":"f","s":-1}])"));
    v->Send(offerLine("a", R"([{"p":"","n":"f","s":-1}])"));
    EXPECT_EQ(
        v->Sync(),
        (std::vector<std::string>{
            R"({"t":"error","v":0,"error":"файлы из буфера обмена не обещаны: \"f\": размер -1"})",
            R"({"t":"error","v":0,"error":"файлы из буфера обмена не обещаны: \"f\": размер -1"})"}));
    EXPECT_TRUE(Promises().empty());
    EXPECT_EQ(host.board->Promise().first.size(), 1u);
}

TEST(Offer, FolderGoesAfterTheDelay) {
    testing_support::TempDir temp;
    base::Timers later(base::Timers::AtEnd::Run);
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    std::vector<node::StateMsg> asked;
    std::mutex mu;
    node::ClipOfferTimes t;
    t.Poll = 10ms;
    t.RemoveAfter = 200ms;
    std::shared_ptr<node::ClipOffer> offer;
    offer = std::make_shared<node::ClipOffer>(
        "id", std::vector<node::PromisedFile>{{.Path = {}, .Name = "f", .Size = 1}},
        [&](node::StateMsg m) {
            // The viewer uploads at once and answers.
            ::mkdir((m.To + "/0").c_str(), 0755);
            put(m.To + "/0/f", "1");
            {
                std::lock_guard lock(mu);
                asked.push_back(m);
            }
            offer->Answer("");
        },
        later.Ref(), t);
    auto p = offer->Path(0);
    ASSERT_TRUE(p) << p.error().Message();
    const std::string dir = asked.at(0).To;
    EXPECT_TRUE(eventually([&] { return !exists(dir); }));
    // The next paste fetches again, into a new folder.
    auto q = offer->Path(0);
    ASSERT_TRUE(q);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].To, dir);
    offer->Forget();
    EXPECT_TRUE(eventually([&] { return !exists(asked[1].To); }));
    ::unsetenv("TMPDIR");
}

}  // namespace
