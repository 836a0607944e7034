// A tree goes up to the real program in host mode and comes back, through
// the test relay with the host password, by the viewer's pane controller: its
// planning, folders, empty files, links, names with a colon and a large file,
// each transfer on connections of their own; then a new folder and a rename
// with a colon on the host.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "node/dial/link.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "proto/keymemory.h"
#include "relayedhost.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;

constexpr const char* kPassword = "correct horse battery staple";

// Every entry below dir as "path kind [content]", in name order; links show
// as such.
void Tree(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/" + n).c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            out.push_back(rel + n + "/");
            Tree(dir + "/" + n, rel + n + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            const std::string data = testing_support::ReadFile(dir + "/" + n);
            out.push_back(rel + n + " " + std::to_string(data.size()) + " " +
                          std::to_string(std::hash<std::string>{}(data)));
        } else {
            out.push_back(rel + n + " other");
        }
    }
}

TEST(FilesXferNetns, TreeGoesUpAndComesBackEqual) {
    apptest::RelayedHost host;
    if (auto why = host.Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(host.Start(kPassword));
    const testing_support::TempDir& home = host.home;
    ::mkdir((home / "dst").c_str(), 0755);

    // The tree on this side.
    testing_support::TempDir local;
    const std::string src = local / "tree";
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "/empty").c_str(), 0755);
    ::mkdir((src + "/sub").c_str(), 0755);
    ::mkdir((src + "/sub/emptier").c_str(), 0755);
    testing_support::WriteFile(src + "/zero", "");
    testing_support::WriteFile(src + "/sub/small", "small file");
    // A colon is an ordinary character of a name here.
    testing_support::WriteFile(src + "/sub/a:b.txt", "colon");
    ::mkdir((src + "/x:y").c_str(), 0755);
    testing_support::WriteFile(src + "/x:y/in:side", "inside");
    std::string big(50 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i >> 12);
    testing_support::WriteFile(src + "/big", big);
    ASSERT_EQ(::symlink((src + "/sub/small").c_str(), (src + "/link-file").c_str()), 0);
    ASSERT_EQ(::symlink((src + "/sub").c_str(), (src + "/link-dir").c_str()), 0);
    const std::string back = local / "back";
    ::mkdir(back.c_str(), 0755);

    std::string upNote, downNote, mkdirNote, renameNote, localNote;
    std::thread client([&] {
        ASSERT_TRUE(host.ns.EnterThread(NetnsPair::A));
        // Each file is a connection of its own: the password key is derived
        // once, as in the viewer's files window.
        node::Link link({}, std::make_shared<proto::KeyMemory>());
        node::LinkRoute route;
        route.Relay = host.relay->Addr();
        route.ID = host.id;
        node::FilesPanel panel;
        node::FilesPanes panes(panel);
        panes.Client.Dial = [&]() -> base::Result<std::unique_ptr<base::Conn>> {
            auto c = link.Open(route, node::HostService::Files, kPassword);
            if (!c) return base::Fail(c.error());
            return std::unique_ptr<base::Conn>(std::move(*c));
        };
        auto show = [&](bool remote, const std::string& path) {
            node::Pane p;
            p.Path = path;
            panel.setPane(remote, p, 0, "");
        };
        show(false, local.path());
        show(true, home / "dst");
        panes.UploadPaths({src}, "отправляем");
        panes.Wait();
        upNote = panel.Note();
        show(false, back);
        panes.Download({{"tree", true, 0}});
        panes.Wait();
        downNote = panel.Note();

        panes.NewFolder(true, "x:y");
        panes.Wait();
        mkdirNote = panel.Note();
        panes.RenameEntry(true, {"x:y", true, 0}, "a:b");
        panes.Wait();
        renameNote = panel.Note();
        panes.NewFolder(false, "x:y");
        panes.Wait();
        localNote = panel.Note();
    });
    client.join();

    EXPECT_TRUE(upNote.starts_with("отправлено ")) << upNote;
    EXPECT_TRUE(downNote.starts_with("скачано ")) << downNote;
    EXPECT_EQ(downNote.find("пропущено"), std::string::npos) << downNote;
    EXPECT_EQ(mkdirNote, "создана папка «x:y»");
    EXPECT_EQ(renameNote, "«x:y» теперь «a:b»");
    EXPECT_EQ(localNote, "создана папка «x:y»");
    struct stat st {};
    EXPECT_EQ(::stat((home / "dst/a:b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(::stat((home / "dst/x:y").c_str(), &st), 0);
    EXPECT_EQ(::stat((back + "/x:y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::vector<std::string> want, there, returned;
    testing_support::WriteFile(local / "expect-small", "small file");
    Tree(src, "", want);
    // A link to a file arrives as the file; a link to a folder stays behind.
    std::replace(want.begin(), want.end(), std::string("link-dir other"), std::string());
    want.erase(std::remove(want.begin(), want.end(), std::string()), want.end());
    for (auto& w : want) {
        if (w == "link-file other") {
            std::vector<std::string> s;
            Tree(local.path(), "", s);
            for (const auto& e : s) {
                if (e.starts_with("expect-small ")) w = "link-file" + e.substr(12);
            }
        }
    }
    Tree(home / "dst/tree", "", there);
    Tree(back + "/tree", "", returned);
    EXPECT_EQ(there, want);
    EXPECT_EQ(returned, want);
}

}  // namespace
