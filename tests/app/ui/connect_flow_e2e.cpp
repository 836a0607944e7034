// The window application's connect flow in the test process against a real
// `zelmoran -serve`: the host on Xvfb A (a known pattern on its screen) with
// its password set by `zelmoran -setpass`, the viewer's main window, dialogs,
// connect flow and remote-control window on Xvfb B, both in a network
// namespace of the test's own (designed ports, loopback). The user's part is played with QTest from
// timers on the Qt thread: dialogs run their own modal loops, so the script waits for each one to
// be up, then answers it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/mainwindow/connect.h"
#include "app/mainwindow/mainbridge.h"
#include "app/remote/windowbridge.h"
#include "app/text/uilang.h"
#include "app/ui/dialogs.h"
#include "app/ui/mainwindow.h"
#include "app/ui/nativemain.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/remotenative.h"
#include "app/ui/remoteview.h"
#include "app/ui/remotewindow.h"
#include "app/zmproc.h"
#include "base/fd.h"
#include "lang/lang.h"
#include "node/hostenv.h"
#include "support/blockpattern.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
#include "view/picture.h"

#include "windowpeers.h"

namespace {

using testing_support::NetnsPair;

const std::string kPassword = "correct horse battery staple";

// One step of the user's script: when ready() holds, act() runs once.
struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
};

// Runs the steps in order from a timer on the Qt thread (it fires inside
// dialogs' modal loops too), then calls done; a step not ready within
// limitMs fails the script.
class Script {
  public:
    Script(std::vector<Step> steps, std::function<void(const std::string&)> done)
        : steps_(std::move(steps)), done_(std::move(done)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.setInterval(20);
    }
    void start() {
        since_.start();
        timer_.start();
    }

  private:
    void poll() {
        if (next_ == steps_.size()) return;
        Step& s = steps_[next_];
        if (!s.ready()) {
            if (since_.elapsed() > 60000) finish("step not reached: " + s.name);
            return;
        }
        ++next_;
        since_.restart();
        s.act();
        if (next_ == steps_.size()) finish("");
    }
    void finish(const std::string& why) {
        timer_.stop();
        next_ = steps_.size();
        done_(why);
    }

    std::vector<Step> steps_;
    std::function<void(const std::string&)> done_;
    std::size_t next_ = 0;
    QTimer timer_;
    QElapsedTimer since_;
};

QWidget* modal() {
    QWidget* d = QApplication::activeModalWidget();
    return d != nullptr && d->isVisible() ? d : nullptr;
}

QWidget* passwordPrompt() {
    QWidget* d = modal();
    return d != nullptr && d->findChild<QCheckBox*>("remember") != nullptr ? d : nullptr;
}

QMessageBox* messageBox() {
    return qobject_cast<QMessageBox*>(modal());
}

void click(QWidget* d, const QString& text) {
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton);
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Answers the password prompt: the field's text as it was shown, then the
// password typed and the box set.
std::string answerPrompt(QWidget* d, const std::string& password, bool remember) {
    auto* field = d->findChild<QLineEdit*>("field");
    auto* box = d->findChild<QCheckBox*>("remember");
    EXPECT_TRUE(box->isChecked()) << "the box starts ticked every time";
    const std::string shown = field->text().toStdString();
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(password));
    // On the box itself: the row is wider than its label, and a click
    // beside the label toggles nothing.
    if (!remember)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    click(d, "Connect");
    return shown;
}

bool canConnect(int port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// A command port that takes connections into its backlog and never answers.
base::Fd silentListener(int port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.get(), 4) != 0)
        return base::Fd();
    return fd;
}

// The record of id in the address book file: "absent" without one, else
// "pw=<password>" or "no pw".
std::string bookEntry(const std::string& path, const std::string& id) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    std::string out = "absent";
    auto visit = [&](const nlohmann::json& rec) {
        if (!rec.is_object() || rec.value("id", "") != id) return;
        out = rec.contains("pw") ? "pw=" + rec["pw"].get<std::string>() : "no pw";
    };
    if (j.is_array()) {
        for (const auto& r : j)
            visit(r);
    } else if (j.is_object()) {
        for (const auto& [k, r] : j.items())
            visit(r);
    }
    return out;
}

TEST(ConnectFlow, PromptsRememberedPasswordsAndFailuresAgainstARealHost) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    testing_support::Xvfb hostScreen, viewerScreen;
    ASSERT_TRUE(hostScreen.ok() && viewerScreen.ok());
    NetnsPair ns;
    ASSERT_TRUE(ns.Ok()) << ns.Error();
    testing_support::TempDir hostHome, viewerHome;

    // The host: its identity, then its password through the console tool.
    const apptest::EnvSet hostEnv = {{"HOME", hostHome.path()},
                                     {"XDG_CONFIG_HOME", hostHome / ".config"},
                                     {"XDG_STATE_HOME", hostHome / ".state"},
                                     {"XDG_RUNTIME_DIR", hostHome.path()},
                                     {"DISPLAY", hostScreen.name()}};
    std::string hostID;
    {
        node::HostEnv env;
        env.Shared()->UseSettings(hostHome / ".config/Zelmoran/zelmoran.json");
        ASSERT_TRUE(env.EnsureIdentity());
        hostID = env.HostIdentity()->ID;
    }
    const auto set =
        apptest::RunZm(ZELMORAN, {"-setpass"}, hostEnv, kPassword + "\n" + kPassword + "\n");
    ASSERT_EQ(set.Code, 0) << set.Out;
    const testing_support::BlockPattern pattern(1920, 1080);
    {
        grabtest::XClient x(hostScreen.name());
        ASSERT_TRUE(x.ok());
        pattern.Draw(x);
        x.Warp(1919, 1079);  // the pointer out of the blocks' middles
    }

    // The viewer: this process on Xvfb B, its threads in namespace A.
    ::setenv("DISPLAY", viewerScreen.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "connect_flow_test";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    ui::QtMainThread mainThread;
    ASSERT_TRUE(ns.EnterThread(NetnsPair::A));
    app::registerLangs();
    lang::Set("en");

    const std::string peers = viewerHome / "peers.json";
    auto book = node::LoadPeers(peers);
    ui::NativeDialogsQt native(mainThread);
    // The remote-control window the flow opens, as the window application
    // wires it.
    app::WindowBridge remoteBridge;
    ui::RemoteNativeQt remoteNative(mainThread, remoteBridge);
    remoteBridge.setNative(remoteNative);
    app::MainBridge bridge;
    ui::MainWindowOptions wo;
    wo.Tray = false;
    wo.RemoteShutdown = [&remoteNative] { remoteNative.uiRemoteShutdown(); };
    ui::NativeMainQt window(mainThread, bridge, wo);
    app::ConnectFlow::Deps fd;
    fd.OpenRemote = [&remoteBridge](std::shared_ptr<node::HostConn> c, const std::string& t) {
        remoteBridge.openRemote(std::move(c), std::make_shared<view::Screen>(), t, 0);
    };
    fd.Book = book;
    fd.Dial.Shared = std::make_shared<node::SharedEnv>();
    {
        // Without a file the record is kept in memory (Save says no file).
        node::Settings s;
        s.Relay = "127.0.0.1:9";
        (void)fd.Dial.Shared->Settings.Save(s);
        ASSERT_EQ(fd.Dial.Shared->RelayAddress(), "127.0.0.1:9");
    }
    fd.Native = &native;
    fd.Sink = &bridge;
    fd.Main = &mainThread;
    app::ConnectFlow flow(std::move(fd));
    QObject::connect(&qt, &QCoreApplication::aboutToQuit, [&flow] { flow.loopEnded(); });

    app::mainOpts opts;
    opts.OnConnect = [&flow](const node::ListEntry& e, bool files) {
        flow.connectFromMain(e, files);
    };
    app::ModelDeps deps;
    deps.Book = book;
    deps.Discover = [](std::chrono::nanoseconds) { return std::vector<proto::Discovered>{}; };
    deps.SelfID = [] { return std::string(); };

    // What the remote-control window's picture view shows: empty while no
    // window is open or no picture came, else the blocks that differ from
    // the host's ("" when all match).
    std::string remoteWhy = "no window";
    auto remoteShowsHost = [&] {
        ui::RemoteWindow* rw = remoteNative.windowForTests();
        if (rw == nullptr || rw->closed() || !rw->isVisible() ||
            !rw->view()->pictureShownForTests()) {
            remoteWhy = "no picture";
            return false;
        }
        const QImage img = rw->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const testing_support::Pixels px{img.width(), img.height(),
                                         static_cast<int>(img.bytesPerLine()), img.constBits()};
        const auto pic = testing_support::BlockPattern::Find(px);
        if (!pic) return false;
        remoteWhy = pattern.Compare(px, *pic);
        if (remoteWhy.empty() && !pattern.Proportional(*pic))
            remoteWhy = "picture " + std::to_string(pic->w) + "x" + std::to_string(pic->h);
        return remoteWhy.empty();
    };
    std::string remoteTitle;

    auto win = [&] { return window.window(); };
    auto status = [&] { return ui::part<QLabel>(*win(), "statusLine")->text().toStdString(); };
    auto type = [&](const char* target) {
        QLineEdit* f = ui::part<QLineEdit>(*win(), "numberField");
        f->clear();
        QTest::keyClicks(f, target);
        QTest::keyClick(f, Qt::Key_Return);
    };

    // A command port that never answers the handshake, until it is closed.
    base::Fd silent = silentListener(8889);
    ASSERT_TRUE(silent.valid());
    QTimer ticker;
    QElapsedTimer sinceTick;
    int ticks = 0;
    qint64 latest = 0;
    bool measuring = false;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!measuring) return;
        ++ticks;
        latest = std::max(latest, sinceTick.restart() - ticker.interval());
    });
    ticker.setInterval(20);
    ticker.start();

    pid_t host = -1;
    std::string shownAfterWrong, shownSecond, savedUnticked, savedTicked, failedStatus,
        failedDialog;
    std::string failure;
    std::vector<Step> steps = {
        {"window up", [&] { return win() != nullptr && win()->isVisible(); },
         [&] {
             type("127.0.0.1");
             sinceTick.start();
             measuring = true;
         }},
        // While the dial waits for a handshake that never comes, the Qt
        // thread keeps serving its timers.
        {"dialling a silent host", [&] { return ticks >= 50; },
         [&] {
             measuring = false;
             EXPECT_EQ(modal(), nullptr);
             silent = base::Fd();  // the waiting dial is cut
         }},
        {"error for the silent host", [&] { return messageBox() != nullptr; },
         [&] { click(messageBox(), "OK"); }},
        {"the real host", [&] { return true; },
         [&] {
             host =
                 ns.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                          {"HOME=" + hostHome.path(), "XDG_CONFIG_HOME=" + hostHome / ".config",
                           "XDG_STATE_HOME=" + hostHome / ".state",
                           "XDG_RUNTIME_DIR=" + hostHome.path(), "DISPLAY=" + hostScreen.name()});
         }},
        {"host listening", [&] { return canConnect(8889); }, [&] { type("127.0.0.1"); }},
        {"first prompt", [&] { return passwordPrompt() != nullptr; },
         [&] { EXPECT_EQ(answerPrompt(passwordPrompt(), "wrong", true), ""); }},
        {"prompt after the wrong password", [&] { return passwordPrompt() != nullptr; },
         [&] { shownAfterWrong = answerPrompt(passwordPrompt(), kPassword, false); }},
        {"controlling, unticked",
         [&] { return status() == lang::T("main.status.controlling", "127.0.0.1"); },
         [&] { savedUnticked = bookEntry(peers, hostID); }},
        // The window the flow opened shows the host's screen.
        {"the remote window shows the host", remoteShowsHost,
         [&] {
             remoteTitle = remoteNative.windowForTests()->windowTitle().toStdString();
             type("127.0.0.1");
         }},
        {"second prompt", [&] { return passwordPrompt() != nullptr; },
         [&] { shownSecond = answerPrompt(passwordPrompt(), kPassword, true); }},
        {"connected, ticked",
         [&] {
             return status() == lang::T("main.status.controlling", "127.0.0.1") &&
                    bookEntry(peers, hostID) != "no pw";
         },
         [&] {
             savedTicked = bookEntry(peers, hostID);
             ::kill(host, SIGKILL);
         }},
        {"host gone", [&] { return !canConnect(8889); }, [&] { type("127.0.0.1"); }},
        {"error dialog", [&] { return messageBox() != nullptr; },
         [&] {
             QMessageBox* b = messageBox();
             failedDialog = b->text().toStdString() + " | " + b->informativeText().toStdString();
             click(b, "OK");
         }},
        {"failure in the status line", [&] { return status().starts_with("Could not connect"); },
         [&] { failedStatus = status(); }},
    };
    Script script(std::move(steps), [&](const std::string& why) {
        failure = why;
        window.uiMainQuit();
    });
    QTimer::singleShot(0, [&] { script.start(); });
    const auto ran = bridge.runMainWindow(window, std::move(opts), std::move(deps), {});
    // The session's threads draw into the remote window: they end before it goes.
    remoteBridge.close();
    ASSERT_TRUE(ran);
    EXPECT_EQ(failure, "") << remoteWhy;

    std::printf("timer lateness while dialling: at most %lld ms over %d ticks\n",
                static_cast<long long>(latest), ticks);
    EXPECT_GE(ticks, 50);
    EXPECT_EQ(shownAfterWrong, "wrong");  // the password last tried
    EXPECT_EQ(savedUnticked, "no pw");
    EXPECT_EQ(remoteTitle, "Zelmoran — 127.0.0.1");
    EXPECT_EQ(shownSecond, "");
    EXPECT_EQ(savedTicked, "pw=" + kPassword);
    EXPECT_EQ(failedDialog.rfind("Could not connect | ", 0), 0u) << failedDialog;
    EXPECT_EQ(failedStatus.rfind("Could not connect: ", 0), 0u) << failedStatus;
}

}  // namespace
