// The clipboard exchange end to end: `zelmoran -serve` on display A in
// namespace A, a viewer session in namespace B over the clipboard of display
// B, and xclip as the other applications on both displays.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "../app/remotefakes.h"
#include "app/clipremote.h"
#include "app/conn.h"
#include "app/picture.h"
#include "app/remote.h"
#include "app/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "qtrun.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/xclip.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;
using testing_support::XclipGet;
using testing_support::XclipOffer;

// Waits (up to a minute, as a guard against a hang) until pred holds.
bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 600; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return pred();
}

// A viewer session with A over board, the clipboard exchange switched on;
// null when the host did not answer within half a minute.
std::shared_ptr<app::remote> openSession(const std::shared_ptr<clip::QtBoard>& board,
                                         node::HostEnv& env, const testing_support::TempDir& home) {
    node::ListEntry e;
    e.Addr = NetnsPair::kAddr[0];
    e.OnLAN = true;
    e.Checked = true;
    app::Dialled d;
    for (int i = 0; i < 120 && !d.C; ++i) {
        d = app::DialEntry(e, "", {});
        if (!d.C) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(d.C) << (d.Err ? d.Err->Message() : "");
    if (!d.C) return nullptr;
    app::RemoteOptions o;
    o.Book = node::LoadPeers(home / "peers.json");
    o.Board = board;
    o.Env = &env;
    o.MakeClip = app::clipMaker(env);
    return app::newRemote(std::shared_ptr<app::Conn>(std::move(d.C)),
                          std::make_shared<app::Screen>(), "A", 0, o);
}

TEST(ClipEndToEnd, TextBothWays) {
    NetnsPair ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespaces: " << ns.Error();
    testing_support::Xvfb displayA({}, "640x480x24");
    ASSERT_TRUE(displayA.ok());
    app::registerLangs();
    lang::Set("en");

    testing_support::TempDir home;
    {
        node::HostEnv env;
        env.UseSettings(home / ".config/Zelmoran/zelmoran.json");
        ASSERT_TRUE(env.EnsureIdentity());
    }
    const pid_t host = ns.Spawn(
        NetnsPair::A, {ZELMORAN, "-serve"},
        {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / ".config",
         "XDG_STATE_HOME=" + home / ".state", "DISPLAY=" + displayA.name(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_GT(host, 0);

    testing_support::TempDir viewerHome;
    node::HostEnv viewerEnv;
    viewerEnv.UseSettings(viewerHome / "settings.json");
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& displayB) {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        auto s = openSession(board, viewerEnv, viewerHome);
        ASSERT_TRUE(s);
        apptest::FakeUI ui;
        s->resized(640, 480);
        s->Start(std::shared_ptr<apptest::FakeUI>(&ui, [](apptest::FakeUI*) {}));
        // The host's watcher starts with its session; a copy before the
        // session described itself could count as already there.
        ASSERT_TRUE(ui.Wait(
            [&] { return !ui.statuses.empty() && ui.statuses.back().text.starts_with("A · "); }));

        {
            XclipOffer onA(displayA.name(), "UTF8_STRING", "скопировано на A");
            ASSERT_TRUE(onA.ok());
            EXPECT_TRUE(eventually([&] { return board->Text() == "скопировано на A"; }));
        }
        {
            XclipOffer onB(displayB, "UTF8_STRING", "copied on B");
            ASSERT_TRUE(onB.ok());
            EXPECT_TRUE(eventually(
                [&] { return XclipGet(displayA.name(), "UTF8_STRING") == "copied on B"; }));
        }
        // And A again, after B's text: the exchange keeps going both ways.
        {
            XclipOffer onA(displayA.name(), "UTF8_STRING", "снова A");
            ASSERT_TRUE(onA.ok());
            EXPECT_TRUE(eventually([&] { return board->Text() == "снова A"; }));
        }
        s->close();
        s.reset();
    });
}

// How many times part occurs in text.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// A 20 MB PNG of noise copied on A is announced to B and travels only when
// pasted there, and only once for two PNG pastes and a TIFF one; B's image
// sent with the window's action lands on A and is not announced back.
TEST(ClipEndToEnd, ImagesAtPasteAndOnRequest) {
    NetnsPair ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespaces: " << ns.Error();
    testing_support::Xvfb displayA({}, "640x480x24");
    ASSERT_TRUE(displayA.ok());
    app::registerLangs();
    lang::Set("en");
    const std::string big = cliptest::TestPng(2400, 2500, 7);
    ASSERT_GT(big.size(), 19u << 20);
    ASSERT_LT(big.size(), 24u << 20);
    const std::string small = cliptest::TestPng(64, 48, 8);

    testing_support::TempDir home;
    {
        node::HostEnv env;
        env.UseSettings(home / ".config/Zelmoran/zelmoran.json");
        ASSERT_TRUE(env.EnsureIdentity());
    }
    const std::string hostLog = home / "host.log";
    const pid_t host = ns.Spawn(
        NetnsPair::A, {"/bin/sh", "-c", "exec \"$0\" -serve >\"$1\" 2>&1", ZELMORAN, hostLog},
        {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / ".config",
         "XDG_STATE_HOME=" + home / ".state", "DISPLAY=" + displayA.name(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_GT(host, 0);

    testing_support::TempDir viewerHome;
    node::HostEnv viewerEnv;
    viewerEnv.UseSettings(viewerHome / "settings.json");
    std::mutex logMu;
    std::string viewerLog;
    const auto oldSink = base::SetLogSink([&](std::string_view line) {
        std::lock_guard lock(logMu);
        viewerLog.append(line).push_back('\n');
    });
    cliptest::RunOnBoard(
        [&](std::shared_ptr<clip::QtBoard> board, const std::string& displayB) {
            ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
            auto s = openSession(board, viewerEnv, viewerHome);
            ASSERT_TRUE(s);
            apptest::FakeUI ui;
            s->resized(640, 480);
            s->Start(std::shared_ptr<apptest::FakeUI>(&ui, [](apptest::FakeUI*) {}));
            ASSERT_TRUE(ui.Wait([&] {
                return !ui.statuses.empty() && ui.statuses.back().text.starts_with("A · ");
            }));

            {
                XclipOffer onA(displayA.name(), "image/png", big);
                ASSERT_TRUE(onA.ok());
                ASSERT_TRUE(eventually([&] {
                    const auto t = XclipGet(displayB, "TARGETS");
                    return t && t->find("image/png") != std::string::npos;
                }));
                for (int paste = 0; paste < 2; ++paste) {
                    const auto got = XclipGet(displayB, "image/png");
                    EXPECT_TRUE(got == big)
                        << "paste " << paste << ": " << (got ? got->size() : 0) << " bytes";
                }
                const auto tiff = XclipGet(displayB, "image/tiff");
                ASSERT_TRUE(tiff);
                EXPECT_TRUE(cliptest::Pixels(*tiff) == cliptest::Pixels(big));
            }
            {
                XclipOffer onB(displayB, "image/png", small);
                ASSERT_TRUE(onB.ok());
                ASSERT_TRUE(eventually([&] { return board->HasImage(); }));
                s->putClipImage(ui);
                EXPECT_TRUE(ui.Wait([&] {
                    return std::any_of(ui.statuses.begin(), ui.statuses.end(), [](const auto& l) {
                        return l.text.starts_with("Picture sent (");
                    });
                })) << "last status: "
                    << ui.Last().text;
                EXPECT_TRUE(
                    eventually([&] { return XclipGet(displayA.name(), "image/png") == small; }));
                // Text copied on A after the image reaches B; had the image been
                // announced back, its promise would have come first.
                XclipOffer text(displayA.name(), "UTF8_STRING", "после картинки");
                ASSERT_TRUE(text.ok());
                EXPECT_TRUE(eventually([&] { return board->Text() == "после картинки"; }));
            }
            s->close();
            s.reset();
        },
        [&] {
            // The Qt thread serves B's pastes, and a paste fetches the image
            // from A: it has to reach A from B's side.
            EXPECT_TRUE(ns.EnterThread(NetnsPair::B));
        });
    base::SetLogSink(oldSink);
    EXPECT_EQ(countOf(viewerLog, "Буфер обмена: обещана картинка"), 1u) << viewerLog;
    std::ifstream in(hostLog);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(countOf(text.str(), "отдана картинка"), 1u) << text.str();
}

}  // namespace
