// zelmoran -files against zelmoran -serve, the two on X displays of their own
// with HOMEs of their own, both in one network namespace of the test's own
// (their ports stay private). xdotool plays the user: it double-clicks the
// host's home folder at the top level of the right table, then the known
// file in it; the file must arrive byte for byte in the viewer's home, and
// the left table must show one more row. A picture of the window with both
// panes filled goes to screens/files-e2e.png; Ctrl+Q then ends the program
// with 0.
//
// Rows are found from the window's layout: 16 px margins, an 18 px title,
// 6 px to the tables, 22 px rows without a header, 12 px between the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/console/pngfile.h"
#include "app/zmproc.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto& run = testing_support::ShellOutput;

// The row of name in a table listing folder: after the up row, folders
// first, then files, each group by lower-cased name.
int rowOf(const fs::path& folder, const std::string& name) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::vector<std::pair<bool, std::string>> entries;
    for (const auto& e : fs::directory_iterator(folder))
        entries.emplace_back(!e.is_directory(), lower(e.path().filename().string()));
    std::sort(entries.begin(), entries.end());
    const auto at = std::find(entries.begin(), entries.end(), std::pair{true, lower(name)});
    return at == entries.end() ? -1 : 1 + static_cast<int>(at - entries.begin());
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// The host's log and the viewer's output, for a failure's message.
std::string logs(const fs::path& hostLog, const std::string& viewer) {
    return "host:\n" + readAll(hostLog) + "\nviewer:\n" + viewer;
}

class FilesEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(hostX.ok());
        ASSERT_TRUE(viewX.ok());
    }

    Geometry geometry(const std::string& win) {
        const std::string out =
            run("DISPLAY=" + viewX.name() + " xdotool getwindowgeometry --shell " + win);
        Geometry g;
        std::sscanf(out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.w,
                    &g.h);
        return g;
    }

    // Where row r of a table is, in screen pixels, and its left edge.
    struct Row {
        int x, y, w;
    };
    Row row(const Geometry& g, int side, int r) const {
        const int tableW = (g.w - 16 * 2 - 12) / 2;
        const int left = g.x + 16 + side * (tableW + 12);
        const int top = g.y + 16 + 18 + 6 + 2;  // the table's frame included
        return {left + 4, top + r * 22 + 11, tableW - 24};
    }

    // The pixels of a row's middle strip (11 px high).
    std::vector<std::uint8_t> pixels(grabtest::XClient& x, const Row& r) {
        return x.Get({r.x, r.y - 5, r.x + r.w, r.y + 6});
    }

    static bool uniform(const std::vector<std::uint8_t>& px) {
        for (std::size_t i = 4; i < px.size(); i += 4) {
            if (!std::equal(px.begin(), px.begin() + 3, px.begin() + static_cast<long>(i)))
                return false;
        }
        return true;
    }

    // Polls cond for at most a minute.
    template <typename F>
    static bool eventually(F cond) {
        for (int i = 0; i < 600; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void doubleClick(const Row& r) {
        run("DISPLAY=" + viewX.name() + " xdotool mousemove " + std::to_string(r.x + 40) + " " +
            std::to_string(r.y) + " click --repeat 2 --delay 80 1");
    }

    testing_support::Xvfb hostX;
    testing_support::Xvfb viewX;
    testing_support::TempDir hostHome, hostState, viewHome, viewState;
};

TEST_F(FilesEndToEnd, DoubleClicksDownloadAKnownFile) {
    std::string content;
    for (int i = 0; i < 300000; ++i)
        content.push_back(static_cast<char>((i * 131 + i / 977) & 0xFF));
    testing_support::WriteFile(hostHome / "known.bin", content);

    // The host first; the viewer once the host's file service listens.
    const std::string script =
        "ip link set lo up || exit 3\n"
        "env HOME=\"$1\" XDG_CONFIG_HOME=\"$2/config\" XDG_STATE_HOME=\"$2/state\" "
        "XDG_RUNTIME_DIR=\"$2\" DISPLAY=\"$3\" \"$0\" -serve >\"$2/host.log\" 2>&1 &\n"
        "host=$!\n"
        "i=0\n"
        "until (exec 3<>/dev/tcp/127.0.0.1/8891) 2>/dev/null; do\n"
        "  i=$((i+1)); [ $i -gt 600 ] && { kill $host; exit 4; }\n"
        "  sleep 0.1\n"
        "done\n"
        "env HOME=\"$4\" XDG_CONFIG_HOME=\"$5/config\" XDG_STATE_HOME=\"$5/state\" "
        "XDG_RUNTIME_DIR=\"$5\" DISPLAY=\"$6\" \"$0\" -files -addr 127.0.0.1 2>&1\n"
        "code=$?\n"
        "kill $host; wait $host\n"
        "exit $code\n";
    apptest::ZmProc p("/usr/bin/unshare",
                      {"-n", "bash", "-c", script, ZELMORAN, hostHome.path(), hostState.path(),
                       hostX.name(), viewHome.path(), viewState.path(), viewX.name()},
                      apptest::EnvSet{{"LANG", "en_US.UTF-8"}});
    const fs::path hostLog = fs::path(hostState.path()) / "host.log";
    auto fail = [&](const std::string& why) {
        ::kill(p.pid(), SIGKILL);
        const apptest::Ran r = p.Wait();
        return why + "\n" + logs(hostLog, r.Out);
    };

    const std::string win = testing_support::SearchWindows(
        viewX.name(), "--onlyvisible --name '^Files'", std::chrono::seconds(90));
    ASSERT_FALSE(win.empty()) << fail("no files window");
    ASSERT_EQ(win.find('\n'), std::string::npos) << win;
    const Geometry g = geometry(win);
    ASSERT_GT(g.w, 0);
    std::printf("files window %s at %d,%d size %dx%d\n", win.c_str(), g.x, g.y, g.w, g.h);
    grabtest::XClient x(viewX.name());
    ASSERT_TRUE(x.ok());

    // The top level of the host: its home folder is the first root.
    const Row home = row(g, 1, 0);
    ASSERT_TRUE(eventually([&] { return !uniform(pixels(x, home)); }))
        << fail("the host's top level never showed");
    std::this_thread::sleep_for(300ms);  // the remaining rows of the same push
    const auto topRow = pixels(x, home);
    doubleClick(home);
    // Inside the home folder row 0 is the up row.
    ASSERT_TRUE(eventually([&] { return pixels(x, home) != topRow; }))
        << fail("the host's home folder never opened");
    const Row known = row(g, 1, rowOf(hostHome.path(), "known.bin"));
    ASSERT_TRUE(eventually([&] { return !uniform(pixels(x, known)); }))
        << fail("the known file never showed");

    doubleClick(known);
    const fs::path arrived = fs::path(viewHome.path()) / "known.bin";
    ASSERT_TRUE(eventually([&] { return fs::exists(arrived) && readAll(arrived) == content; }))
        << fail("the file did not arrive intact");

    // The left table lists the viewer's home again, the file among it.
    const Row listed = row(g, 0, rowOf(viewHome.path(), "known.bin"));
    ASSERT_TRUE(eventually([&] { return !uniform(pixels(x, listed)); }))
        << fail("the left table did not list the file");

    // The picture, for the developer to look at.
    std::this_thread::sleep_for(500ms);
    const auto shot = x.Get({g.x, g.y, g.x + g.w, g.y + g.h});
    view::RGBAImage img;
    img.W = g.w;
    img.H = g.h;
    img.Pix.resize(shot.size());
    for (std::size_t i = 0; i + 3 < shot.size(); i += 4) {
        img.Pix[i] = shot[i + 2];
        img.Pix[i + 1] = shot[i + 1];
        img.Pix[i + 2] = shot[i];
        img.Pix[i + 3] = 255;
    }
    fs::create_directories(SCREENS_DIR);
    const std::string png = std::string(SCREENS_DIR) + "/files-e2e.png";
    if (std::FILE* f = std::fopen(png.c_str(), "wb")) {
        EXPECT_TRUE(app::writePNG(f, img).has_value());
        std::fclose(f);
    }

    // Ctrl+Q closes the window, which ends the program; the key goes again
    // while it lives, in case the window took its focus late.
    bool ended = false;
    for (int i = 0; i < 12 && !ended; ++i) {
        run("DISPLAY=" + viewX.name() + " timeout 10 xdotool windowfocus --sync " + win +
            " key --clearmodifiers ctrl+q");
        ended = p.ExitsWithin(5s);
    }
    if (!ended) ::kill(p.pid(), SIGKILL);
    const apptest::Ran r = p.Wait();
    ASSERT_TRUE(ended) << logs(hostLog, r.Out);
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.Code, 0) << logs(hostLog, r.Out);
}

}  // namespace
