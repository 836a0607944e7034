// The files window's time for a flat folder of 10,000 files of 4 KiB, up and
// down, beside the same copies through its pane controller alone. One
// process holds the host's file service on loopback (with a password) and
// the viewer: the files window opened as the program opens it for a
// connected computer (the files bridge and its Qt window, xcb on a private
// Xvfb with a session bus, the session's own dial and remembered keys), and
// the pane controller with a panel and no window, as the files benchmark
// drives it.
//
// The window is driven as a user drives it: the left table goes into the
// source folder's parent and the right one into a fresh empty folder on the
// host (double clicks on the rows, as the tables report them, and Refresh to
// see a new folder), the "tree" row is selected and Send pressed; downwards
// the right table holds the source and the left one the fresh folder, and
// Download is pressed. A copy is timed from the press until the pane
// controller has nothing left to do and the window has taken every note and
// row pushed meanwhile, with the Qt event loop running throughout; the
// controller alone is timed from its call until its work is done. Each copy
// is checked by file count and bytes. Runs alternate between the two,
// median of three.
//
// Per copied file it also shows what the window took on its thread: notes,
// table pushes, rows pushed and the processor time of the Qt thread.
// The last line is "summary:" with name=value pairs; *_vs_panes are the
// window's seconds over the controller's.
//
//   fileswindow_bench [--quick]
//     --quick: 1,000 files, one run each
// Run it from a Release build; it needs Xvfb and dbus-daemon.
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/files/filesbridge.h"
#include "app/text/uilang.h"
#include "app/ui/filesnative.h"
#include "app/ui/qtmainthread.h"
#include "base/log.h"
#include "copykit.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "support/dbus.h"
#include "support/hostconn.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Any single wait of the drive: far beyond a copy of the whole folder.
constexpr auto kPatience = std::chrono::minutes(10);

// What the window's core pushes to the native window, counted on the way.
class CountingNative final : public app::NativeFiles {
  public:
    explicit CountingNative(app::NativeFiles& to) : to_(to) {}

    void uiFilesOpen(const app::FilesOpenArgs& a) override { to_.uiFilesOpen(a); }
    void uiFilesSide(int side, const std::string& title, const std::vector<std::string>& names,
                     const std::vector<int>& kinds, const std::vector<std::string>& sizes,
                     const std::vector<int>& sel, bool scroll) override {
        ++sides;
        rows += static_cast<long long>(names.size());
        to_.uiFilesSide(side, title, names, kinds, sizes, sel, scroll);
    }
    void uiFilesAsk(int ask, const std::string& label, const std::string& hint,
                    const std::string& ok, const std::string& cancel, const std::string& initial,
                    int stem) override {
        to_.uiFilesAsk(ask, label, hint, ok, cancel, initial, stem);
    }
    void uiFilesConfirm(int ask, const std::string& label, const std::string& hint,
                        const std::string& ok, const std::string& cancel) override {
        to_.uiFilesConfirm(ask, label, hint, ok, cancel);
    }
    void uiFilesNote(const std::string& text) override {
        ++notes;
        to_.uiFilesNote(text);
    }
    void uiFilesLoop() override { to_.uiFilesLoop(); }

    // Pushes come from the controller's threads.
    std::atomic<long long> notes = 0, sides = 0, rows = 0;

  private:
    app::NativeFiles& to_;
};

// The calling thread's processor time.
double threadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the Qt event loop until done() holds; false when it never did.
bool runUntil(const std::function<bool()>& done) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience), &loop,
                       &QEventLoop::quit);
    poll.start(2);
    loop.exec();
    return held;
}

// The files window as a user sees and drives it.
class Drive {
  public:
    explicit Drive(app::FilesBridge& bridge) : bridge_(bridge) {}

    QWidget* window() const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "files" && w->isVisible()) return w;
        }
        return nullptr;
    }
    QTableWidget* table(bool remote) const {
        QWidget* w = window();
        return w ? w->findChild<QTableWidget*>(remote ? "right" : "left") : nullptr;
    }
    node::FilesPanel& panel() const { return bridge_.filesSession()->panelForTests(); }

    // The table's row showing name; -1 when none does.
    int rowOf(bool remote, const std::string& name) const {
        QTableWidget* t = table(remote);
        if (t == nullptr) return -1;
        const QString want = QString::fromStdString(name);
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0) != nullptr && t->item(r, 0)->text() == want) return r;
        }
        return -1;
    }

    // The side shows the folder path, its listing on the table.
    bool at(bool remote, const std::string& path) const {
        return panel().Snapshot(remote).Path == path && !panel().Busy() &&
               table(remote)->rowCount() ==
                   static_cast<int>(panel().Snapshot(remote).Entries.size()) + 1;
    }

    // A double click on row r, as the table reports one.
    void doubleClick(bool remote, int r) {
        QTableWidget* t = table(remote);
        t->scrollToItem(t->item(r, 0));
        Q_EMIT t->cellDoubleClicked(r, 0);
    }

    // Into the child folder name of the side's folder (path after it).
    bool enter(bool remote, const std::string& name, const std::string& path) {
        if (!runUntil([&] { return rowOf(remote, name) >= 0; })) return false;
        doubleClick(remote, rowOf(remote, name));
        return runUntil([&] { return at(remote, path); });
    }
    // Up to the parent, path, through the up row.
    bool up(bool remote, const std::string& path) {
        doubleClick(remote, 0);
        return runUntil([&] { return at(remote, path); });
    }
    // Refresh, until the side shows name.
    bool refreshFor(bool remote, const std::string& name) {
        press("refresh");
        return runUntil([&] { return rowOf(remote, name) >= 0 && !panel().Busy(); });
    }
    void select(bool remote, const std::string& name) {
        QTableWidget* t = table(remote);
        t->setFocus();
        t->clearSelection();
        t->selectRow(rowOf(remote, name));
    }
    void press(const char* button) { window()->findChild<QPushButton*>(button)->click(); }

    // Presses button and runs the loop until the controller has done
    // everything the press started and the window has taken what it
    // pushed.
    bool copyWith(const char* button) {
        press(button);
        std::atomic<bool> idle = false;
        std::thread waiter([&] {
            bridge_.filesSession()->panes().Wait();
            idle = true;
        });
        const bool ok = runUntil([&] { return idle.load(); });
        if (!ok) bridge_.filesSession()->close();  // the waiter's copy ends now
        waiter.join();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return ok;
    }

  private:
    app::FilesBridge& bridge_;
};

struct Figures {
    std::vector<double> secs, notes, sides, rows, qtCPU;
};

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") {
            files = 1000;
            runs = 1;
        } else {
            std::fprintf(stderr, "usage: fileswindow_bench [--quick]\n");
            return 2;
        }
    }
    // The host logs a line per file; thousands of them would bury the figures.
    base::SetLogSink([](std::string_view) {});

    testing_support::Xvfb xvfb;
    testing_support::DbusDaemon bus;
    if (!xvfb.ok() || !bus.Ok()) {
        std::fprintf(stderr, "no Xvfb or no dbus-daemon\n");
        return 1;
    }
    // HOME is the work folder: the window's left table starts there, and the
    // settings of both ends stay in it.
    testing_support::TempHome home;
    const std::string src = home / "src";
    std::printf("making %d files of 4 KiB in %s\n", files, src.c_str());
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    filesbench::MakeTree(src + "/tree", files, seed);
    filesbench::ReadAll(src);
    const auto want = filesbench::Measure(src + "/tree");

    filesbench::Host host(home.path());
    if (host.port == 0) return 1;
    filesbench::Viewer panes(host.port, home.path());

    ::setenv("DISPLAY", xvfb.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    app::registerLangs();
    lang::Set("en");
    QApplication qt(argc, argv);
    ui::QtMainThread mainThread;
    app::FilesBridge bridge;
    ui::FilesNativeQt native(mainThread, bridge, desk::ConfigDir() + "/window.ini");
    CountingNative counting(native);
    bridge.setNative(counting);
    // A session to the host as a dial leaves it: its route, the ID the
    // handshake proved, the accepted password and the viewer's key memory.
    const node::LinkRoute route{.Host = "127.0.0.1", .Ports = {.Files = host.port}};
    bridge.openFiles(
        node::HostConnForTests::Make(route, "127.0.0.1", host.env.HostIdentity()->ID, 0, "",
                                     filesbench::kPassword, nullptr, node::DialOptions{}.Times,
                                     std::make_shared<proto::KeyMemory>()),
        true);

    Drive drive(bridge);
    bool allOk = true;
    // Says what went wrong and where the tables stood.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        if (!bridge.filesSession()) {
            std::fprintf(stderr, "  the window is closed\n");
            allOk = false;
            return false;
        }
        for (bool remote : {false, true}) {
            const node::Pane p = drive.panel().Snapshot(remote);
            QTableWidget* t = drive.table(remote);
            std::fprintf(stderr, "  %s table: \"%s\", %zu entries, %d rows\n",
                         remote ? "right" : "left", p.Path.c_str(), p.Entries.size(),
                         t != nullptr ? t->rowCount() : -1);
        }
        std::fprintf(stderr, "  note: %s\n", drive.panel().Note().c_str());
        allOk = false;
        return false;
    };
    // Both tables ready: the left one in HOME, the right one in the host's
    // root, the same folder.
    if (!runUntil([&] { return drive.window() != nullptr && drive.at(false, home.path()); }) ||
        !drive.enter(true, home.path(), home.path())) {
        fail("the files window never listed its folders");
        bridge.close();
        return 1;
    }

    int serial = 0;
    // A fresh empty folder in HOME.
    auto fresh = [&] {
        const std::string name = "dst" + std::to_string(++serial);
        fs::create_directory(home / name);
        return name;
    };
    auto check = [&](const char* what, const std::string& dst) {
        const auto got = filesbench::Measure(dst + "/tree");
        if (got != want) {
            std::fprintf(stderr, "%s: copy incomplete (%lld bytes, %d files of %lld, %d)\n", what,
                         static_cast<long long>(got.first), got.second,
                         static_cast<long long>(want.first), want.second);
            allOk = false;
        }
        fs::remove_all(dst);
    };
    // One copy through the window: the tables are where they should be, the
    // tree row selected; then the press, timed.
    auto windowCopy = [&](bool upload, const std::string& dst, Figures& f) {
        drive.select(!upload, "tree");
        const long long n0 = counting.notes, s0 = counting.sides, r0 = counting.rows;
        const double c0 = threadCPU();
        const auto t0 = Clock::now();
        const bool ok = drive.copyWith(upload ? "send" : "recv");
        f.secs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        f.qtCPU.push_back((threadCPU() - c0) / files);
        f.notes.push_back(static_cast<double>(counting.notes - n0) / files);
        f.sides.push_back(static_cast<double>(counting.sides - s0) / files);
        f.rows.push_back(static_cast<double>(counting.rows - r0) / files);
        if (!ok) fail(upload ? "window up: the copy never ended" : "window down: never ended");
        check(upload ? "window up" : "window down", dst);
    };
    auto panesCopy = [&](bool upload, std::vector<double>& secs) {
        const std::string dst = home / fresh();
        const auto t0 = Clock::now();
        panes.copy(upload, src, "tree", true, dst);
        secs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        check(upload ? "panes up" : "panes down", dst);
    };

    // The runs of one way, window and controller by turns: the source side
    // is already in src; the target side goes into a fresh folder for each
    // window copy and back to HOME after it.
    auto runsOf = [&](bool upload, Figures& window, std::vector<double>& alone) {
        const bool target = upload;  // the side that receives: right for uploads
        for (int r = 0; r < runs && allOk; ++r) {
            const std::string name = fresh();
            if (!drive.refreshFor(target, name) || !drive.enter(target, name, home / name)) {
                fail("the fresh folder never opened");
                return;
            }
            windowCopy(upload, home / name, window);
            if (!drive.up(target, home.path())) fail("the target table never went up");
            panesCopy(upload, alone);
        }
    };

    Figures up, down;
    std::vector<double> panesUp, panesDown;
    if (drive.enter(false, "src", src)) {
        runsOf(true, up, panesUp);
    } else {
        fail("the source folder never opened on the left");
    }
    if (allOk && drive.up(false, home.path()) && drive.enter(true, "src", src)) {
        runsOf(false, down, panesDown);
    } else if (allOk) {
        fail("the source folder never opened on the right");
    }
    const std::string lastNote = drive.panel().Note();
    bridge.close();
    if (!allOk || up.secs.empty() || down.secs.empty()) return 1;

    using filesbench::Median;
    auto line = [&](const char* what, const Figures& f) {
        std::printf(
            "%-16s %8.3f s   a file: %.2f notes, %.3f table pushes, %.1f rows pushed, %.0f µs of "
            "the Qt thread\n",
            what, Median(f.secs), Median(f.notes), Median(f.sides), Median(f.rows),
            Median(f.qtCPU) * 1e6);
    };
    line("window tree up", up);
    line("window tree down", down);
    std::printf("%-16s %8.3f s\n", "panes tree up", Median(panesUp));
    std::printf("%-16s %8.3f s\n", "panes tree down", Median(panesDown));
    std::printf("last note: %s\n", lastNote.c_str());
    const double wu = Median(up.secs), wd = Median(down.secs);
    const double pu = Median(panesUp), pd = Median(panesDown);
    std::printf(
        "summary: window_tree_up_s=%.2f window_tree_down_s=%.2f panes_tree_up_s=%.2f "
        "panes_tree_down_s=%.2f window_up_vs_panes=%.2f window_down_vs_panes=%.2f\n",
        wu, wd, pu, pd, wu / pu, wd / pd);
    return 0;
}
