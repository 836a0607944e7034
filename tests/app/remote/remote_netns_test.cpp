// A viewer session in namespace B against the real program serving in
// namespace A on an X server of its own: the host killed and started again,
// and the view and window place stored privately when the window closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/remote/remote.h"
#include "app/text/uilang.h"
#include "base/json.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "remotefakes.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/viewersession.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using apptest::FakeUI;
using Line = apptest::FakeUI::Line;
using testing_support::NetnsPair;

// The host runs as a separate process in one namespace and the viewer as a thread in the other, so
// loss and return go over a real connection. The test follows the status lines through both, then
// reads the peers file the viewer left behind.
TEST(RemoteNetns, LossReturnAndMemoryAgainstTheRealHost) {
    NetnsPair ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespaces: " << ns.Error();
    testing_support::Xvfb xvfb({}, "1280x800x24");
    ASSERT_TRUE(xvfb.ok());
    app::registerLangs();
    lang::Set("en");

    testing_support::TempDir home;
    const std::string config = home / ".config";
    std::string id;
    {
        // Writes the host's settings and identity before the program first starts, under the
        // configuration folder it will be given. The ID is then known here and can be compared
        // with the one the viewer sees.
        node::HostEnv env;
        env.Shared()->UseSettings(config + "/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Name = "Стол в A";
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
        ASSERT_TRUE(env.EnsureIdentity());
        id = env.HostIdentity()->ID;
    }
    const std::vector<std::string> serve = {ZELMORAN, "-serve"};
    // Home, configuration and state all point into the temporary folder, so the program does not
    // touch those of the user running the tests.
    const std::vector<std::string> hostEnv = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config,
                                              "XDG_STATE_HOME=" + home / ".state",
                                              "DISPLAY=" + xvfb.name()};
    pid_t host = ns.Spawn(NetnsPair::A, serve, hostEnv);
    ASSERT_GT(host, 0);

    testing_support::TempDir viewerHome;
    const std::string peers = viewerHome / "peers.json";
    FakeUI ui;
    // EnterThread moves only the thread that calls it, so the viewer gets a thread of its own and
    // the test's main thread stays where it was.
    std::thread viewer([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        // Every thread the session starts from here lives in B as well.
        testing_support::ViewerSetup setup;
        setup.Title = "Zelmoran — A";
        setup.Peers = peers;
        setup.Times.NoteFor = 500ms;
        auto v = testing_support::OpenViewerSession(setup);
        ASSERT_TRUE(v.Session) << v.Error;
        ASSERT_EQ(v.HostID, id);
        auto s = v.Session;
        s->resized(1000, 700);
        // The empty deleter lets the session share ui without ever deleting it, as it is a local
        // of the test.
        s->Start(std::shared_ptr<FakeUI>(&ui, [](FakeUI*) {}));
        const auto described = [&] {
            return !ui.statuses.empty() && ui.statuses.back().text.starts_with("Zelmoran — A · ");
        };
        ASSERT_TRUE(ui.Wait(described));

        ::kill(host, SIGKILL);
        // The whole history is searched, since a passing line may already have been replaced when
        // the wait looks.
        ASSERT_TRUE(ui.Wait([&] {
            return std::find(ui.statuses.begin(), ui.statuses.end(),
                             Line{"Control lost, restoring…", true}) != ui.statuses.end();
        }));
        // The same command and environment as before, so the host returns with the same identity
        // and the viewer can take up its session again.
        host = ns.Spawn(NetnsPair::A, serve, hostEnv);
        ASSERT_GT(host, 0);
        ASSERT_TRUE(ui.Wait([&] {
            return std::find(ui.statuses.begin(), ui.statuses.end(),
                             Line{"Control restored", false}) != ui.statuses.end();
        }));
        // This looks at the last status only, so it holds again once the "Control restored" line
        // has given way to the description.
        ASSERT_TRUE(ui.Wait(described));

        // View changes, a window move, and closing while every loop runs.
        s->chooseQuality(2);
        s->chooseZoom(ui, 3);
        s->toggleSound(ui);  // mutes
        s->rememberPlace(40, 30, 900, 640, false);
        s->close();
        s.reset();
    });
    // After the join the session has been closed, so the file below is read when the viewer is
    // done with it.
    viewer.join();

    struct stat st {};
    ASSERT_EQ(::stat(peers.c_str(), &st), 0);
    // The mask keeps the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(peers);
    std::stringstream text;
    text << in.rdbuf();
    auto list = node::DecodePeers(text.str());
    ASSERT_TRUE(list);
    // The viewer's folder started out empty, so the single entry comes from this session.
    ASSERT_EQ(list->size(), 1u);
    const node::Peer& p = list->front();
    EXPECT_EQ(p.ID, id);
    EXPECT_EQ(p.Name, "Стол в A");
    EXPECT_EQ(p.Quality, "Чётко");
    EXPECT_EQ(p.Zoom, 2.0);
    EXPECT_TRUE(p.Muted);
    EXPECT_EQ(p.Win, (node::WinPlace{40, 30, 900, 640, false}));
    // Looks for the keys in the raw text as well, because decoding alone would still pass if a key
    // were renamed in both writer and reader.
    for (const char* key : {"\"quality\"", "\"zoom\"", "\"muted\"", "\"win\""}) {
        EXPECT_NE(text.str().find(key), std::string::npos) << key;
    }
}

}  // namespace
