// The remote-control window under offscreen Qt: layout, the strip and its
// callbacks, status and monitor updates, the picture surface on screen,
// closing, and what the window reports on the way.
#include "app/ui/remotewindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/ui/qtmainthread.h"
#include "app/ui/remotenative.h"
#include "app/ui/remoteview.h"
#include "remoteqt.h"
#include "view/videolayer.h"
#include "windowpeers.h"

namespace {

// Records the callbacks; the session it plays puts the picture at place.
struct Calls final : app::RemoteCallbacks {
    // Callbacks in order of arrival, each with its argument after a space. Those with empty bodies
    // below leave no entry, so an exact comparison of the log says nothing about them.
    std::vector<std::string> log;
    // The answer goPlace gives each time it is asked, in pixels of the view. Changing it moves
    // nothing by itself: the window has to ask again, for instance after uiRedraw.
    app::PlaceRect place{100, 50, 400, 300};
    int ready = 0, readyW = 0, readyH = 0;
    int settled = 0;
    // A default QSize is invalid (-1 by -1), so a test that resets one of these can tell "never
    // called" from any real size.
    QSize resized, settledAt, placeAsked;

    void goWindowReady(int w, int h) override {
        ++ready;
        readyW = w;
        readyH = h;
    }
    void goWindowPlace(int, int, int, int, bool) override { log.push_back("place"); }
    void goResized(int w, int h) override { resized = QSize(w, h); }
    void goSettled(int w, int h) override {
        ++settled;
        settledAt = QSize(w, h);
    }
    void goClosing() override { log.push_back("closing"); }
    void goPlace(int w, int h, app::PlaceRect& out) override {
        placeAsked = QSize(w, h);
        out = place;
    }
    // False leaves both outputs unwritten, so a caller must look at the result before it reads
    // them.
    bool goFraction(int, int, int, int, double&, double&) override { return false; }
    bool goPanBy(int, int) override { return false; }
    void goZoomWheel(int, int, int) override {}
    void goPickMonitor(int i) override { log.push_back("monitor " + std::to_string(i)); }
    void goPickQuality(int i) override { log.push_back("quality " + std::to_string(i)); }
    void goPickZoom(int i) override { log.push_back("zoom " + std::to_string(i)); }
    void goToggleSound() override { log.push_back("sound"); }
    void goOpenFiles() override { log.push_back("files"); }
    void goPutClipImage() override { log.push_back("image"); }
    void goToggleSysKeys() override { log.push_back("syskeys"); }
    void goSysKeysRefused() override { log.push_back("refused"); }
    void goPointer(double, double) override {}
    void goButton(const std::string&, bool) override {}
    void goScroll(int) override {}
    void goText(const std::string& t) override { log.push_back("text " + t); }
    void goKey(const std::string&, bool) override {}
    bool goKeyCode(int, bool) override { return false; }
    void goModifier(int, bool) override {}
    void goFocusLost() override { log.push_back("focuslost"); }

    // The callbacks of the strip and close, without place reports.
    std::vector<std::string> actions() const {
        // "place" and "refused" are dropped because they come from the window's own geometry and
        // keyboard grab, not from a press in the strip. "focuslost" stays in, and the closing
        // tests depend on that.
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l != "place" && l != "refused") out.push_back(l);
        return out;
    }
};

// Both indexes differ from 0, so a box that merely stays on its first entry fails the layout test.
// The two lists also differ in length, four against five, which shows up a swap.
app::RemoteOpenArgs args() {
    app::RemoteOpenArgs a;
    a.Title = "Zelmoran — Тест";
    a.QualityNames = {"Thrifty", "Usual", "Sharp", "Maximum"};
    a.QualityIndex = 2;
    a.ZoomNames = {"Fit window", "100 %", "150 %", "200 %", "300 %"};
    a.ZoomIndex = 1;
    a.SoundTitle = "Sound on";
    a.SysKeysTitle = "System Shortcuts to That Computer";
    a.SysKeysTip = "tip";
    a.FilesTitle = "Files";
    a.ImageTitle = "Send image";
    a.ConnectingText = "Connecting…";
    return a;
}

// Every test starts with a freshly opened window, driven from the session's side through native
// and read from the user's side through win. What the window reports back ends up in calls.
class RemoteWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        native = std::make_unique<ui::RemoteNativeQt>(mainThread, calls);
        native->uiRemoteOpen(args());
        // Read straight after the open with no event loop run between, so uiRemoteOpen has to have
        // built the window by the time it returns.
        win = native->windowForTests();
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override {
        // This also runs after tests that closed or shut down the window themselves, so a close
        // must be harmless when the window is already closed.
        native->uiRemoteClose();
        native.reset();
    }

    QApplication& qtApp = remotetest::qt();  // first: the main thread's seam needs it
    ui::QtMainThread mainThread;
    // Declared before native, which is built on it and on mainThread: members are destroyed in
    // reverse order, so both outlive native.
    Calls calls;
    std::unique_ptr<ui::RemoteNativeQt> native;
    // Borrowed from native and set only in SetUp. A test that opens a second window has to ask
    // native for it again.
    ui::RemoteWindow* win = nullptr;
};

TEST_F(RemoteWindowTest, LayoutAndReady) {
    EXPECT_EQ(win->windowTitle(), QString::fromUtf8("Zelmoran — Тест"));
    EXPECT_EQ(win->size(), QSize(1280, 720));
    EXPECT_EQ(win->minimumSize(), QSize(860, 238));
    EXPECT_EQ(ui::part<QWidget>(*win, "strip")->geometry(), QRect(0, 0, 1280, 38));
    // The strip takes the top 38 of 720, which leaves 682. The ready callback reports this size of
    // the view, not that of the whole window.
    EXPECT_EQ(win->view()->geometry(), QRect(0, 38, 1280, 682));
    EXPECT_EQ(calls.ready, 1);
    EXPECT_EQ(calls.readyW, 1280);
    EXPECT_EQ(calls.readyH, 682);

    EXPECT_EQ(ui::part<QComboBox>(*win, "qualityBox")->count(), 4);
    EXPECT_EQ(ui::part<QComboBox>(*win, "qualityBox")->currentIndex(), 2);
    EXPECT_EQ(ui::part<QComboBox>(*win, "zoomBox")->count(), 5);
    EXPECT_EQ(ui::part<QComboBox>(*win, "zoomBox")->currentIndex(), 1);
    EXPECT_EQ(ui::part<QPushButton>(*win, "soundButton")->text(), "Sound on");
    EXPECT_EQ(ui::part<QPushButton>(*win, "sysKeysButton")->toolTip(), "tip");
    EXPECT_EQ(ui::peer(*win).statusText(), QString::fromUtf8("Connecting…"));
    EXPECT_EQ(win->view()->emptyTextForTests(), QString::fromUtf8("Connecting…"));
    // One disabled segment until the monitors are known.
    ASSERT_EQ(ui::peer(*win).monitorButtons().size(), 1u);
    EXPECT_FALSE(ui::peer(*win).monitorButtons()[0]->isEnabled());
    EXPECT_TRUE(ui::peer(*win).monitorButtons()[0]->isChecked());

    // Nothing in the strip takes focus.
    for (QWidget* w : ui::part<QWidget>(*win, "strip")->findChildren<QWidget*>())
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
    EXPECT_EQ(win->view()->focusPolicy(), Qt::StrongFocus);
}

TEST_F(RemoteWindowTest, StripActionsCallBackAndReturnFocus) {
    win->activateWindow();
    ui::part<QPushButton>(*win, "soundButton")->click();
    ui::part<QPushButton>(*win, "sysKeysButton")->click();
    ui::part<QPushButton>(*win, "filesButton")->click();
    ui::part<QPushButton>(*win, "imageButton")->click();
    // The signal is emitted directly because QComboBox sends activated only for a user's choice;
    // setCurrentIndex would not send it. The box's own current index does not change here.
    ui::part<QComboBox>(*win, "qualityBox")->activated(3);
    ui::part<QComboBox>(*win, "zoomBox")->activated(0);
    native->uiSetMonitors({"Display 1 (main)", "Display 2", "All screens at once"}, 1);
    // Monitor updates take effect through the event queue, so the new buttons can be counted and
    // clicked only after this.
    QCoreApplication::processEvents();
    ASSERT_EQ(ui::peer(*win).monitorButtons().size(), 3u);
    ui::peer(*win).monitorButtons()[2]->click();
    EXPECT_EQ(calls.actions(), (std::vector<std::string>{"sound", "syskeys", "files", "image",
                                                         "quality 3", "zoom 0", "monitor 2"}));
    // No focus widget at all is accepted too, since Qt has none while no window of the application
    // is active.
    EXPECT_TRUE(win->view()->hasFocus() || QApplication::focusWidget() == nullptr ||
                QApplication::focusWidget() == win->view());
}

TEST_F(RemoteWindowTest, MonitorSegments) {
    // A single display with its "all" entry collapses to one disabled segment, as does an empty
    // list. From two displays on there is a segment per label, and a selection outside the list,
    // such as 7 or -1, checks the last one.
    const struct {
        std::vector<std::string> labels;
        int selected;
        std::size_t segments;
        int checked;
        bool enabled;
    } cases[] = {
        {{"Display 1 (main)", "All screens at once"}, 0, 1, 0, false},
        {{"Display 1 (main)", "Display 2", "All screens at once"}, 1, 3, 1, true},
        {{"Display 1 (main)", "Display 2", "All screens at once"}, 2, 3, 2, true},
        {{"Display 1 (main)", "Display 2", "All screens at once"}, 7, 3, 2, true},
        {{"Display 1 (main)", "Display 2", "Display 3", "All screens at once"}, -1, 4, 3, true},
        {{}, 0, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labels.size());
        native->uiSetMonitors(c.labels, c.selected);
        QCoreApplication::processEvents();
        const auto& b = ui::peer(*win).monitorButtons();
        ASSERT_EQ(b.size(), c.segments);
        EXPECT_TRUE(b[static_cast<std::size_t>(c.checked)]->isChecked());
        // Enabling is checked on the widget that holds the segments, which switches them all
        // together.
        EXPECT_EQ(b[0]->parentWidget()->isEnabled(), c.enabled);
        for (std::size_t i = 0; i < b.size(); ++i) {
            // Only the last of three or more segments is the wide one: with three, index 2 is 32
            // wide and the others 28. A lone segment keeps 28.
            const bool all = c.segments >= 3 && i + 1 == c.segments;
            EXPECT_EQ(b[i]->width(), all ? 32 : 28);
            // The empty list still has one segment but no label, so labels[0] would be read out of
            // range without this check.
            if (i < c.labels.size()) {
                EXPECT_EQ(b[i]->toolTip().toStdString(), c.labels[i]);
            }
            EXPECT_FALSE(b[i]->icon().isNull());
        }
    }
}

TEST_F(RemoteWindowTest, StatusAndTitles) {
    native->uiSetStatus("Connected — 1920×1080 <b>bold</b>", false);
    native->uiSetSound("Sound off");
    // The valid index goes first, so that 4 still standing at the end shows the 9 was ignored. The
    // box started at 1.
    native->uiSetZoomIndex(4);
    native->uiSetZoomIndex(9);  // outside the list: ignored
    native->uiSetSysKeys("System Shortcuts to This Computer", false);
    QCoreApplication::processEvents();
    EXPECT_EQ(ui::peer(*win).statusText(), QString::fromUtf8("Connected — 1920×1080 <b>bold</b>"));
    EXPECT_FALSE(ui::peer(*win).statusWarning());
    // While there is no picture the view shows the same text as the strip, so one status call has
    // to update both.
    EXPECT_EQ(win->view()->emptyTextForTests(), ui::peer(*win).statusText());
    EXPECT_EQ(ui::part<QPushButton>(*win, "soundButton")->text(), "Sound off");
    EXPECT_EQ(ui::part<QComboBox>(*win, "zoomBox")->currentIndex(), 4);
    EXPECT_EQ(ui::part<QPushButton>(*win, "sysKeysButton")->text(),
              "System Shortcuts to This Computer");
    native->uiSetStatus("lost", true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui::peer(*win).statusWarning());
}

TEST_F(RemoteWindowTest, PictureShowsOnItsPlaceAfterThePresent) {
    QCoreApplication::processEvents();
    const QRgb bg = qRgb(26, 26, 26);  // a tenth of white
    QImage before = win->view()->grab().toImage();
    EXPECT_EQ(before.pixel(200, 200), bg);

    auto b = native->uiPicBuffer(40, 30);
    ASSERT_TRUE(b.pix);
    // Pixels are written only between begin and end, and begin takes the generation that came with
    // the buffer, so a buffer of an earlier size is turned away.
    ASSERT_TRUE(native->uiPicBegin(b.gen));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Rows start b.stride bytes apart, which can be more than 40 * 4 = 160, so the offset
            // must not be worked out from the width. The bytes of a pixel are blue, green, red,
            // alpha.
            std::uint8_t* p = b.pix.data.get() + y * b.stride + x * 4;
            p[0] = 0;
            p[1] = 200;
            p[2] = 0;
            p[3] = 255;
        }
    // The four numbers are left, top, right and bottom, the last two just past the area, not a
    // width and height. Here both readings agree because the area starts at 0,0.
    native->uiPicPresent({0, 0, 40, 30});
    native->uiPicEnd();
    // Before the queued present runs nothing shows.
    EXPECT_FALSE(win->view()->pictureShownForTests());
    QCoreApplication::processEvents();
    EXPECT_TRUE(win->view()->pictureShownForTests());
    const QImage after = win->view()->grab().toImage();
    // The picture is enlarged ten times, so this point shows source pixel (300 - 100) / 10 = 20,
    // (200 - 50) / 10 = 15.
    EXPECT_EQ(after.pixel(300, 200), qRgb(0, 200, 0));  // inside 100,50 400×300
    EXPECT_EQ(after.pixel(50, 20), bg);                 // outside
    EXPECT_EQ(after.pixel(600, 400), bg);

    // The session moves the picture: a redraw places it anew.
    calls.place = {0, 0, 200, 100};
    // No new pixels are sent: the redraw makes the view ask goPlace again and draw the same
    // picture there. The old place must turn back to background.
    native->uiRedraw();
    QCoreApplication::processEvents();
    const QImage moved = win->view()->grab().toImage();
    EXPECT_EQ(moved.pixel(10, 10), qRgb(0, 200, 0));
    EXPECT_EQ(moved.pixel(300, 200), bg);
}

// Notes the rectangle of every paint of a widget.
class PaintLog final : public QObject {
  public:
    std::vector<QRect> rects;

  protected:
    // Returning false passes the event on, so the view still paints as usual while it is being
    // watched.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->rect());
        return false;
    }
};

TEST_F(RemoteWindowTest, APresentRepaintsWhatChangedAtOnce) {
    // Paints left over from opening the window are done before the filter goes on, so they are not
    // counted.
    QCoreApplication::processEvents();
    PaintLog paints;
    win->view()->installEventFilter(&paints);
    auto b = native->uiPicBuffer(40, 30);
    ASSERT_TRUE(b.pix);
    // A failed ASSERT inside returns from this lambda only, and the test carries on after the
    // call. The part presented ends just past the last pixel: fill(5, 5, 2, 2, 200) presents 5,5
    // to 7,7.
    const auto fill = [&](int x0, int y0, int w, int h, std::uint8_t g) {
        ASSERT_TRUE(native->uiPicBegin(b.gen));
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                std::uint8_t* p = b.pix.data.get() + y * b.stride + x * 4;
                p[0] = 0;
                p[1] = g;
                p[2] = 0;
                p[3] = 255;
            }
        native->uiPicPresent({x0, y0, x0 + w, y0 + h});
        native->uiPicEnd();
        // The posted present paints before it returns: no second pass.
        QCoreApplication::sendPostedEvents();
    };
    // The first picture shows whole.
    fill(0, 0, 40, 30, 100);
    ASSERT_FALSE(paints.rects.empty());
    EXPECT_EQ(paints.rects.back(), win->view()->rect());

    // A change of 2x2 pixels repaints their place on the view (picture at
    // 100,50 scaled ten times) and one pixel around it for the filter.
    paints.rects.clear();
    fill(5, 5, 2, 2, 200);
    ASSERT_EQ(paints.rects.size(), 1u);
    // Left 100 + 5 * 10 = 150, top 50 + 5 * 10 = 100 and size 2 * 10 = 20, then widened by one on
    // every side: 149, 99, 22, 22.
    EXPECT_EQ(paints.rects[0], QRect(149, 99, 22, 22));
    const QImage shown = win->view()->grab().toImage();
    // This point shows source pixel 6,6, inside the changed part. The next one shows 20,15, which
    // must keep the green of the first fill.
    EXPECT_EQ(shown.pixel(160, 110), qRgb(0, 200, 0));
    EXPECT_EQ(shown.pixel(300, 200), qRgb(0, 100, 0));

    // At 100 % the part is repainted exactly.
    calls.place = {10, 20, 40, 30};
    native->uiRedraw();
    QCoreApplication::processEvents();
    // The repaint of the whole view the move asked for, too.
    QCoreApplication::sendPostedEvents();
    paints.rects.clear();
    fill(1, 2, 3, 4, 50);
    ASSERT_EQ(paints.rects.size(), 1u);
    // 10 + 1 = 11 and 20 + 2 = 22, with the size unchanged. Without scaling no neighbouring pixel
    // is blended in, so there is no margin.
    EXPECT_EQ(paints.rects[0], QRect(11, 22, 3, 4));
    win->view()->removeEventFilter(&paints);
}

TEST_F(RemoteWindowTest, ClosingReleasesThenEndsTheSession) {
    calls.log.clear();
    win->close();
    EXPECT_TRUE(win->closed());
    // The order matters: the loss of focus has to reach the session before it is told to end.
    // Comparing again after the late shutdown shows that neither is reported twice.
    const std::vector<std::string> want = {"focuslost", "closing"};
    EXPECT_EQ(calls.actions(), want);
    // Late work for the closed window changes nothing.
    native->uiSetStatus("late", false);
    native->uiRemoteShutdown();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.actions(), want);
}

TEST_F(RemoteWindowTest, ShutdownAndReopen) {
    calls.log.clear();
    native->uiRemoteShutdown();
    EXPECT_EQ(calls.actions(), (std::vector<std::string>{"focuslost", "closing"}));
    // Taken after the shutdown, so the rise below comes from the reopening itself. A buffer handed
    // out for the old window can then no longer be written to.
    const auto gen = native->surfaceForTests().generationForTests();
    native->uiRemoteOpen(args());
    EXPECT_GT(native->surfaceForTests().generationForTests(), gen);
    // Once from SetUp and once from the reopening.
    EXPECT_EQ(calls.ready, 2);
    EXPECT_NE(native->windowForTests(), nullptr);
    EXPECT_FALSE(native->windowForTests()->closed());
}

TEST_F(RemoteWindowTest, SettlesAfterResizing) {
    const int before = calls.settled;
    win->resize(1000, 600);
    win->resize(1100, 650);
    // Settling is reported some time after the last resize, so this runs the event loop until the
    // count rises or the wait times out.
    QTRY_VERIFY(calls.settled > before);
    // The picture view keeps the rest below the strip.
    EXPECT_EQ(win->view()->size(), QSize(1100, 612));
}

// The window moves to a screen of another scale: the view's size in pixels
// changes with the same size in points, so the session hears the new size,
// places the picture for it and is told the window settled (which asks for
// a stream of that size). Another screen of the same scale changes nothing.
TEST_F(RemoteWindowTest, ANewPixelRatioAsksForAStreamOfTheNewSize) {
    ui::PictureView* v = win->view();
    ASSERT_EQ(v->size(), QSize(1280, 682));
    double ratio = 1.0;
    // The lambda reads ratio by reference, so each step changes the scale by assigning the
    // variable, which must happen before the event is sent.
    v->setRatioSourceForTests([&ratio] { return ratio; });
    // The repeated 2.0 is the move to a screen of the same scale, where nothing may be reported.
    // At 1.5 the view is 1280 * 1.5 = 1920 by 682 * 1.5 = 1023 pixels.
    struct Step {
        double ratio;
        QSize pixels;
        bool settles;
    } steps[] = {
        {2.0, {2560, 1364}, true},
        {2.0, {2560, 1364}, false},
        {1.5, {1920, 1023}, true},
        {1.0, {1280, 682}, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ratio);
        const int before = calls.settled;
        calls.placeAsked = QSize();
        ratio = s.ratio;
        QEvent moved(QEvent::ScreenChangeInternal);
        // sendEvent delivers at once, so the callbacks have already run when the checks follow,
        // with no event loop in between.
        QCoreApplication::sendEvent(v, &moved);
        EXPECT_EQ(v->backingSize(), s.pixels);
        if (!s.settles) {
            EXPECT_EQ(calls.settled, before);
            EXPECT_EQ(calls.placeAsked, QSize());
            continue;
        }
        EXPECT_EQ(calls.settled, before + 1);
        EXPECT_EQ(calls.settledAt, s.pixels);
        EXPECT_EQ(calls.resized, s.pixels);
        EXPECT_EQ(calls.placeAsked, s.pixels);
        // The session's rectangle, in pixels, lands on the view in points.
        EXPECT_EQ(v->placedForTests(),
                  QRectF(100 / s.ratio, 50 / s.ratio, 400 / s.ratio, 300 / s.ratio));
    }
}

TEST_F(RemoteWindowTest, KeyboardGrabIsRefusedOffX11) {
    calls.log.clear();
    native->uiSetSysKeys("on", true);
    QCoreApplication::processEvents();
    // The refusal is expected only while the window is active. The whole log is compared, not
    // actions(), which would filter "refused" out.
    if (win->isActiveWindow()) {
        EXPECT_EQ(calls.log, (std::vector<std::string>{"refused"}));
    }
    EXPECT_FALSE(ui::peer(*win).grabbing());
}

}  // namespace
