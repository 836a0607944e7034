// The one QApplication of a ui test process, on the offscreen platform;
// every test file of the process shares it. And a fixture for a window's
// native side driven with the test's own callbacks.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <utility>

#include "app/ui/qtmainthread.h"

#include "windowpeers.h"

namespace uitest {

inline QApplication& qt() {
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Lets queued calls run and windows closed meanwhile go.
inline void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A native side (Native, with setCallbacks and current) answering to Calls;
// open runs its window through RunWindow and waits until it is the current one.
template <class Native, class Calls, class Args, void (Native::*RunWindow)(Args)>
class NativeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { native.setCallbacks(calls); }
    auto* open(Args a) {
        (native.*RunWindow)(std::move(a));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ui::openWindow(native) != nullptr; }));
        return ui::openWindow(native);
    }
    static void settle() { uitest::settle(); }

    QApplication& qtApp = qt();  // first: the main thread's seam needs it
    ui::QtMainThread mainThread;
    Calls calls;
    Native native{mainThread};
};

}  // namespace uitest
