// The main window on a private Xvfb:
//  (a) start: zelmoran with a fresh HOME (in a network namespace of its own
//      when run as root, so host mode's ports stay private) from exec to the
//      MapNotify of its window, median of 10, beside a bare Qt program
//      (mainlist_bare: a 720x520 window holding an empty QTableView, linked
//      with Qt alone) timed alike; both find a session bus, as in a desktop
//      session (without one, Qt's first look for a global menu or a screen
//      reader spawns a bus of its own, which no desktop start pays);
//  (b) list ("--list" runs this part alone): a book of 1,000 computers,
//      100 LAN finds and a relay answer, both answering at once; from the
//      start of a refresh until the list's viewport has painted the new
//      rows, median of 50, with the longest single event delivery on the Qt
//      thread meanwhile; beside the same rows put into a QTableWidget item
//      by item and painted.
// The last line is "summary:" with name=value pairs.
#include <unistd.h>

#include <QApplication>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/mainwindow/mainmodel.h"
#include "app/ui/mainwindow.h"
#include "app/ui/nativemain.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/rowlist.h"
#include "mapwait.h"
#include "support/dbus.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// --- (a) start ---------------------------------------------------------

std::vector<std::string> childEnv(const std::string& display, const std::string& home,
                                  const std::string& bus) {
    std::vector<std::string> env = {"DISPLAY=" + display,
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                    "HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_STATE_HOME=" + home + "/.local/state",
                                    "XDG_RUNTIME_DIR=" + home,
                                    "LANG=en_US.UTF-8"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

// --- (b) list ----------------------------------------------------------

// Notes a paint of the widget it filters; the paint itself runs on after the
// filter, inside the same event delivery.
class PaintMark final : public QObject {
  public:
    bool armed = false;
    bool ready = true;  // only paints after this count
    bool painted = false;
    bool ended = false;  // the delivery holding the paint has returned
    Clock::time_point endedAt{};
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && armed && ready) painted = true;
        return false;
    }
};

// Times every event delivery on the Qt thread, and notes when the outermost
// delivery holding a marked paint (the one that also puts the pixels on the
// screen) has returned.
class TimedApp final : public QApplication {
  public:
    using QApplication::QApplication;
    double longestMs = 0;
    std::vector<PaintMark*> marks;
    bool notify(QObject* o, QEvent* e) override {
        const auto t = Clock::now();
        ++depth_;
        const bool r = QApplication::notify(o, e);
        --depth_;
        const auto end = Clock::now();
        longestMs = std::max(longestMs, ms(end - t));
        if (depth_ == 0) {
            for (PaintMark* m : marks) {
                if (m->painted && !m->ended) {
                    m->ended = true;
                    m->endedAt = end;
                }
            }
        }
        return r;
    }

  private:
    int depth_ = 0;
};

struct NoCallbacks final : app::MainCallbacks {
    void goMainOpened() override {}
    void goMainActivate(int, bool) override {}
    void goMainNumber(const std::string&, bool) override {}
    void goMainMenu(int) override {}
    void goMainMenuAction(int, int) override {}
    void goMainCopy() override {}
    void goMainSettings() override {}
    void goMainWizard() override {}
};

// The bridge's pushes, straight onto the Qt side.
struct ToNative final : app::MainSink {
    explicit ToNative(ui::NativeMainQt& n) : native(n) {}
    ui::NativeMainQt& native;
    void pushRows(const std::vector<app::peerRow>& rows) override {
        native.uiMainRows(app::toUiRows(rows));
    }
    void pushStatus(const std::string& t) override { native.uiMainStatus(t); }
    void pushMine(const std::string& t) override { native.uiMainMine(t); }
    void pushWarning(const std::string& t) override { native.uiMainWarn(t); }
};

// Runs the Qt thread until the widget has painted; returns when the event
// delivery holding the paint has ended. Events queued behind the paint may
// run in the same pass; they do not count.
Clock::time_point waitPainted(PaintMark& mark) {
    mark.painted = false;
    mark.ended = false;
    while (!mark.ended)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    mark.armed = false;
    return mark.endedAt;
}

}  // namespace

int main(int argc, char** argv) {
    const bool listOnly = argc > 1 && std::string(argv[1]) == "--list";

    testing_support::Xvfb xvfb({}, "1920x1080x24");
    if (!xvfb.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    MapWaiter maps(xvfb.name());
    if (!maps.ok()) return 1;

    const std::string bareProgram = MAINLIST_BARE;
    const char* zm = std::getenv("ZELMORAN");
    const std::string zelmoran = zm != nullptr ? zm : ZELMORAN;
    const bool root = ::geteuid() == 0;

    testing_support::DbusDaemon bus;
    if (!listOnly && !bus.Ok()) {
        std::fprintf(stderr, "the session bus did not start\n");
        return 1;
    }
    std::vector<double> start, bare;
    for (int i = 0; i < (listOnly ? 0 : 10); ++i) {
        testing_support::TempDir home;
        std::vector<std::string> args = {zelmoran};
        if (root)
            args = {
                "/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", zelmoran};
        start.push_back(maps.timeToMap(args, childEnv(xvfb.name(), home.path(), bus.Address())));
        testing_support::TempDir home2;
        std::vector<std::string> bargs = {bareProgram};
        // The same shell step as above, so that only the programs differ.
        if (root)
            bargs = {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"",
                     bareProgram};
        bare.push_back(maps.timeToMap(bargs, childEnv(xvfb.name(), home2.path(), bus.Address())));
    }

    ::setenv("DISPLAY", xvfb.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    TimedApp qt(argc, argv);

    auto book = std::make_shared<node::Book>("");
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "book" + std::to_string(1000 + i);
        book->Remember(id, 100000000 + i, "Computer " + std::to_string(i), "");
        if (i % 10 == 0) book->SetFavourite(id, true);
        ids.push_back(id);
    }
    std::vector<proto::Discovered> lan;
    for (int i = 0; i < 100; ++i)
        lan.push_back({"lan" + std::to_string(i), "LAN " + std::to_string(i), "h",
                       "192.168.1." + std::to_string(i + 1), i % 2 == 0, 0});
    app::mainOpts opts;
    opts.Online = [&](const std::vector<std::string>&) {
        std::map<std::string, bool> on;
        for (std::size_t i = 0; i < ids.size(); i += 3)
            on[ids[i]] = true;
        return on;
    };
    app::ModelDeps deps;
    deps.Book = book;
    deps.SelfID = [] { return std::string("self"); };
    deps.Discover = [&](std::chrono::nanoseconds) { return lan; };
    deps.Window = std::chrono::nanoseconds(0);

    NoCallbacks cb;
    ui::MainWindowOptions wo;
    wo.Tray = false;
    ui::QtMainThread mainThread;
    ui::NativeMainQt native(mainThread, cb, wo);
    native.build("Zelmoran", false);
    ToNative sink(native);
    app::mainModel model(opts, deps, sink);
    // The window's list: its one table and that table's model.
    auto* table = native.window()->findChild<QTableView*>();
    if (table == nullptr) return 1;
    auto* listModel = static_cast<ui::RowModel*>(table->model());
    QWidget* viewport = table->viewport();
    PaintMark mark;
    viewport->installEventFilter(&mark);
    qt.marks.push_back(&mark);
    QObject::connect(listModel, &QAbstractItemModel::modelReset, [&mark] { mark.ready = true; });
    QApplication::processEvents();

    std::vector<double> list, core, withThread;
    double longest = 0;
    std::size_t rowsShown = 0;
    // The first round pays for fonts and the first layout: not counted.
    for (int i = 0; i < 51; ++i) {
        mark.armed = true;
        mark.ready = false;  // set when the new rows are in the model
        qt.longestMs = 0;
        // The refresh runs on a thread of its own, as the model's loop does;
        // the time counts from the call, the thread's start is told apart.
        const auto spawned = Clock::now();
        Clock::time_point t0{}, published{};
        std::thread refresh([&] {
            t0 = Clock::now();
            model.refresh();
            published = Clock::now();
        });
        const auto painted = waitPainted(mark);
        refresh.join();
        if (i == 0) continue;
        list.push_back(ms(painted - t0));
        withThread.push_back(ms(painted - spawned));
        core.push_back(ms(published - t0));
        longest = std::max(longest, qt.longestMs);
        rowsShown = static_cast<std::size_t>(listModel->rowCount());
    }

    // The same rows, item by item into a QTableWidget.
    const app::uiRows& shown = listModel->rows();
    std::vector<app::uiRow> rows;
    for (std::size_t r = 0; r < shown.size(); ++r)
        rows.push_back(shown[r]);
    QTableWidget widget;
    widget.resize(720, 520);
    widget.setColumnCount(1);
    widget.show();
    PaintMark wmark;
    widget.viewport()->installEventFilter(&wmark);
    qt.marks.push_back(&wmark);
    QApplication::processEvents();
    std::vector<double> plain;
    for (int i = 0; i < 50; ++i) {
        wmark.armed = true;
        const auto t0 = Clock::now();
        widget.clearContents();
        widget.setRowCount(static_cast<int>(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& row = rows[r];
            widget.setItem(static_cast<int>(r), 0,
                           new QTableWidgetItem(QString::fromStdString(
                               row.Title + "\n" + row.Detail + "\n" + row.State)));
        }
        widget.viewport()->update();
        plain.push_back(ms(waitPainted(wmark) - t0));
    }

    const double startMs = median(start), bareMs = median(bare);
    const double listMs = median(list), plainMs = median(plain);
    std::printf(
        "rows shown: %zu; of the refresh, the core's part (book, sections, texts, "
        "pushes) %.2f ms\n",
        rowsShown, median(core));
    std::printf("start: zelmoran %.1f ms, bare Qt window %.1f ms (medians of 10)\n", startMs,
                bareMs);
    std::printf(
        "list: refresh to paint %.2f ms (%.2f ms with the start of the refresh's thread), "
        "QTableWidget %.2f ms (medians of 50), longest Qt-thread event %.2f ms\n",
        listMs, median(withThread), plainMs, longest);
    std::printf(
        "summary: start_ms=%.1f start_bare_qt_ms=%.1f start_ratio=%.2f list_ms=%.2f "
        "list_qtablewidget_ms=%.2f list_ratio=%.2f list_main_ms=%.2f\n",
        startMs, bareMs, bareMs > 0 ? startMs / bareMs : 0, listMs, plainMs,
        plainMs > 0 ? listMs / plainMs : 0, longest);
    return 0;
}
