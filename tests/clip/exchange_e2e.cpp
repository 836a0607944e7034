// The clipboard exchange end to end: `zelmoran -serve` on display A in
// namespace A, a viewer session in namespace B over the clipboard of display
// B, and xclip as the other applications on both displays.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "../app/remote/remotefakes.h"
#include "app/remote/remote.h"
#include "app/text/uilang.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/files/filesfix.h"
#include "node/hostenv.h"
#include "node/logcapture.h"
#include "node/settings.h"
#include "qtrun.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/viewersession.h"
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

// Namespaces, display A with `zelmoran -serve` on it (once startHost is
// called), and a viewer's settings: what every test here starts from.
class ClipEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ns.Ok()) GTEST_SKIP() << "no network namespaces: " << ns.Error();
        ASSERT_TRUE(displayA.ok());
        app::registerLangs();
        lang::Set("en");
        node::HostEnv env;
        env.Shared()->UseSettings(home / ".config/Zelmoran/zelmoran.json");
        ASSERT_TRUE(env.EnsureIdentity());
        viewerEnv.Shared()->UseSettings(viewerHome / "settings.json");
    }

    // Starts the host in A with env added; with log set its output goes there.
    void startHost(const std::vector<std::string>& env = {}, const std::string& log = {}) {
        std::vector<std::string> argv = {ZELMORAN, "-serve"};
        if (!log.empty())
            argv = {"/bin/sh", "-c", "exec \"$0\" -serve >\"$1\" 2>&1", ZELMORAN, log};
        std::vector<std::string> all = {"HOME=" + home.path(),
                                        "XDG_CONFIG_HOME=" + home / ".config",
                                        "XDG_STATE_HOME=" + home / ".state",
                                        "DISPLAY=" + displayA.name(), "QT_QPA_PLATFORM=xcb"};
        all.insert(all.end(), env.begin(), env.end());
        ASSERT_GT(ns.Spawn(NetnsPair::A, argv, all), 0);
    }

    // A viewer session with A over board, the clipboard exchange switched
    // on; null (and a failure) when the host did not answer.
    std::shared_ptr<app::remote> openSession(const std::shared_ptr<clip::QtBoard>& board) {
        auto v = testing_support::OpenViewerSession(
            {.Peers = viewerHome / "peers.json", .Board = board, .Env = viewerEnv.Shared().get()});
        EXPECT_TRUE(v.Session) << v.Error;
        return v.Session;
    }

    // openSession, started at 640x480 with ui as its window, once the host's
    // session has described itself (the host's watcher starts with it: a
    // copy before then could count as already there); null on a failure.
    std::shared_ptr<app::remote> startSession(const std::shared_ptr<clip::QtBoard>& board,
                                              apptest::FakeUI& ui) {
        auto s = openSession(board);
        if (!s) return nullptr;
        s->resized(640, 480);
        s->Start(std::shared_ptr<apptest::FakeUI>(&ui, [](apptest::FakeUI*) {}));
        const bool described = ui.Wait(
            [&] { return !ui.statuses.empty() && ui.statuses.back().text.starts_with("A · "); });
        EXPECT_TRUE(described) << "the host's session never described itself";
        return described ? s : nullptr;
    }

    // The display outlives the namespaces, whose end stops the host.
    testing_support::Xvfb displayA{{}, "640x480x24"};
    NetnsPair ns;
    testing_support::TempDir home, viewerHome;
    node::HostEnv viewerEnv;
};

TEST_F(ClipEndToEnd, TextBothWays) {
    startHost();
    cliptest::RunOnBoard([&](std::shared_ptr<clip::QtBoard> board, const std::string& displayB) {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        apptest::FakeUI ui;
        auto s = startSession(board, ui);
        ASSERT_TRUE(s);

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

// A PNG of noise near the host's image limit copied on A is announced to B
// and travels only when pasted there, and only once for two PNG pastes and a
// TIFF one; B's image sent with the window's action lands on A and is not
// announced back. The limit is set low: the host reads a copied image through
// the toolkit's clipboard, which gives up on a transfer after 5 s, and on a
// starved machine a picture near the default 24 MB limit took 4 to 6 s.
TEST_F(ClipEndToEnd, ImagesAtPasteAndOnRequest) {
    {
        node::HostEnv env;
        env.Shared()->UseSettings(home / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.ClipImageMaxMB = 6;
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
    }
    const std::string big = cliptest::TestPng(1250, 1250, 7);
    ASSERT_GT(big.size(), 5u << 20);
    ASSERT_LT(big.size(), 6u << 20);
    const std::string small = cliptest::TestPng(64, 48, 8);
    const std::string hostLog = home / "host.log";
    startHost({}, hostLog);

    std::mutex logMu;
    std::string viewerLog;
    const auto oldSink = base::SetLogSink([&](std::string_view line) {
        std::lock_guard lock(logMu);
        viewerLog.append(line).push_back('\n');
    });
    cliptest::RunOnBoard(
        [&](std::shared_ptr<clip::QtBoard> board, const std::string& displayB) {
            ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
            apptest::FakeUI ui;
            auto s = startSession(board, ui);
            ASSERT_TRUE(s);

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
                // B still offers A's promised picture until xclip takes the
                // selection over, and that promise has image/png too.
                ASSERT_TRUE(
                    eventually([&] { return !board->IsOurPromise() && board->HasImage(); }));
                s->putClipImage(ui);
                EXPECT_TRUE(ui.Wait([&] {
                    return std::any_of(ui.statuses.begin(), ui.statuses.end(), [](const auto& l) {
                        return l.text.ends_with(" is now in that computer's clipboard");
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

// A URL's path with its %XX escapes undone.
std::string unescaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The paths of the file: URLs of a text/uri-list, in order.
std::vector<std::string> uriPaths(const std::optional<std::string>& list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::size_t pos = 0;
    while (pos < list->size()) {
        auto end = list->find('\n', pos);
        if (end == std::string::npos) end = list->size();
        std::string line = list->substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("file://")) out.push_back(unescaped(line.substr(7)));
        pos = end + 1;
    }
    return out;
}

std::string uriList(const std::vector<std::string>& paths) {
    std::string s;
    for (const auto& p : paths)
        s += "file://" + p + "\r\n";
    return s;
}

// A tree of a file, an empty file and a folder with a subfolder in dir; a
// colon in a name inside the folder is an ordinary character.
std::vector<std::string> makeTree(const std::string& dir, const std::string& tag) {
    filestest::Put(dir + "/f.txt", "contents of " + tag);
    filestest::Put(dir + "/empty", "");
    filestest::Mkdir(dir + "/tree");
    filestest::Mkdir(dir + "/tree/sub");
    filestest::Put(dir + "/tree/sub/z", "zz " + tag);
    filestest::Put(dir + "/tree/y", "y");
    filestest::Put(dir + "/tree/a:b.txt", "colon " + tag);
    return {dir + "/f.txt", dir + "/empty", dir + "/tree"};
}

// The tree's contents as comparable text, without inode numbers.
std::string contents(const std::string& path) {
    std::string out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "<missing>";
    if (!S_ISDIR(st.st_mode)) return filestest::Read(path);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
        out += "[" + n + ":" + contents(path + "/" + n) + "]";
    return out;
}

// Removes the folders in dir whose names start with prefix, as a cleaner of
// the temporary folder would.
void removeFolders(const std::string& dir, const std::string& prefix) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(prefix)) {
            std::filesystem::remove_all(e.path());
            ++n;
        }
    }
    EXPECT_GT(n, 0) << "no " << prefix << " in " << dir;
}

// Files copied on either side arrive when pasted on the other, a second
// paste comes from the same folder and a paste after that folder was
// removed fetches them again.
TEST_F(ClipEndToEnd, FilesBothWays) {
    testing_support::TempDir hostTmp, viewerTmp, filesA, filesB;
    startHost({"TMPDIR=" + hostTmp.path()});
    ::setenv("TMPDIR", viewerTmp.path().c_str(), 1);

    nodetest::LogCapture log;
    cliptest::RunOnBoard(
        [&](std::shared_ptr<clip::QtBoard> board, const std::string& displayB) {
            ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
            apptest::FakeUI ui;
            auto s = startSession(board, ui);
            ASSERT_TRUE(s);

            // A to B: pasting on B fetches into a private folder there. The
            // host's own copies may have a colon in their names too.
            auto onA = makeTree(filesA.path(), "A");
            filestest::Put(filesA / "a:b.txt", "colon on top");
            onA.push_back(filesA / "a:b.txt");
            std::vector<std::string> gotB;
            {
                XclipOffer offer(displayA.name(), "text/uri-list", uriList(onA));
                ASSERT_TRUE(offer.ok());
                ASSERT_TRUE(eventually([&] {
                    gotB = uriPaths(XclipGet(displayB, "text/uri-list"));
                    return gotB.size() == onA.size() &&
                           gotB[0].starts_with(viewerTmp.path() + "/zelmoran-clip-");
                })) << testing::PrintToString(log.Lines());
            }
            for (std::size_t i = 0; i < onA.size(); ++i) {
                SCOPED_TRACE(gotB[i]);
                EXPECT_EQ(std::filesystem::path(gotB[i]).filename(),
                          std::filesystem::path(onA[i]).filename());
                EXPECT_EQ(contents(gotB[i]), contents(onA[i]));
            }
            // Pasted again once the folder is gone: downloaded anew.
            removeFolders(viewerTmp.path(), "zelmoran-clip-");
            const auto againB = uriPaths(XclipGet(displayB, "text/uri-list"));
            ASSERT_EQ(againB.size(), onA.size()) << testing::PrintToString(log.Lines());
            EXPECT_NE(againB[0], gotB[0]);
            for (std::size_t i = 0; i < onA.size(); ++i) {
                SCOPED_TRACE(againB[i]);
                EXPECT_EQ(contents(againB[i]), contents(onA[i]));
            }

            // B to A: the host asks once, the viewer uploads, the host pastes.
            const auto onB = makeTree(filesB.path(), "B");
            std::vector<std::string> gotA;
            {
                XclipOffer offer(displayB, "text/uri-list", uriList(onB));
                ASSERT_TRUE(offer.ok());
                ASSERT_TRUE(eventually([&] {
                    gotA = uriPaths(XclipGet(displayA.name(), "text/uri-list"));
                    return gotA.size() == onB.size() &&
                           gotA[0].starts_with(hostTmp.path() + "/zelmoran-clip-in-");
                })) << testing::PrintToString(log.Lines());
            }
            for (std::size_t i = 0; i < onB.size(); ++i) {
                SCOPED_TRACE(gotA[i]);
                EXPECT_EQ(contents(gotA[i]), contents(onB[i]));
            }
            const auto asks = [&] {
                int asked = 0, done = 0;
                for (const auto& l : log.Lines()) {
                    asked +=
                        l.starts_with("Буфер обмена: на том компьютере вставляют наши файлы (3)");
                    done += l.starts_with("Буфер обмена: наши файлы ушли туда (3");
                }
                return std::pair{asked, done};
            };
            // A second paste comes from the host's folder; once that is gone
            // the next one asks again.
            EXPECT_EQ(uriPaths(XclipGet(displayA.name(), "text/uri-list")), gotA);
            EXPECT_EQ(asks(), (std::pair{1, 1}));
            removeFolders(hostTmp.path(), "zelmoran-clip-in-");
            const auto againA = uriPaths(XclipGet(displayA.name(), "text/uri-list"));
            ASSERT_EQ(againA.size(), onB.size()) << testing::PrintToString(log.Lines());
            EXPECT_NE(againA[0], gotA[0]);
            for (std::size_t i = 0; i < onB.size(); ++i) {
                SCOPED_TRACE(againA[i]);
                EXPECT_EQ(contents(againA[i]), contents(onB[i]));
            }
            EXPECT_EQ(asks(), (std::pair{2, 2}));
            s->close();
            s.reset();
        },
        // Pastes on B fetch on the thread that serves B's clipboard.
        [&] { ASSERT_TRUE(ns.EnterThread(NetnsPair::B)); });
    ::unsetenv("TMPDIR");
}

// The login service whose X server goes away ends or starts afresh without
// its orderly end: the files it fetched for a paste there, which would
// otherwise wait for their removal time, are removed first.
TEST_F(ClipEndToEnd, TheHostsFetchedFilesGoWithItsDisplay) {
    testing_support::TempDir hostTmp, filesB;
    const std::string hostLog = home / "host.log";
    startHost({"TMPDIR=" + hostTmp.path()}, hostLog);
    const auto hostLogText = [&] {
        std::ifstream in(hostLog);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    const auto hostSays = [&](const std::string& part) {
        return hostLogText().find(part) != std::string::npos;
    };
    const auto fetchedOnA = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(hostTmp.path()))
            n += e.path().filename().string().starts_with("zelmoran-clip-in-");
        return n;
    };
    cliptest::RunOnBoard(
        [&](std::shared_ptr<clip::QtBoard> board, const std::string& displayB) {
            ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
            apptest::FakeUI ui;
            auto s = startSession(board, ui);
            ASSERT_TRUE(s);
            const auto onB = makeTree(filesB.path(), "B");
            std::vector<std::string> gotA;
            {
                XclipOffer offer(displayB, "text/uri-list", uriList(onB));
                ASSERT_TRUE(offer.ok());
                ASSERT_TRUE(eventually([&] {
                    gotA = uriPaths(XclipGet(displayA.name(), "text/uri-list"));
                    return gotA.size() == onB.size() &&
                           gotA[0].starts_with(hostTmp.path() + "/zelmoran-clip-in-");
                }));
            }
            EXPECT_EQ(contents(gotA[2]), contents(onB[2]));
            EXPECT_EQ(fetchedOnA(), 1);

            ASSERT_EQ(::kill(displayA.pid(), SIGKILL), 0);
            EXPECT_TRUE(eventually([&] { return hostSays("пропал"); })) << hostLogText();
            EXPECT_TRUE(eventually([&] { return fetchedOnA() == 0; }))
                << filestest::Snapshot(hostTmp.path());
            s->close();
            s.reset();
        },
        [&] { ASSERT_TRUE(ns.EnterThread(NetnsPair::B)); });
}

}  // namespace
