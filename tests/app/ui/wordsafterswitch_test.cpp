// A language chosen while the program runs reaches every window opened
// afterwards: the files window (built at its first opening and reused for
// the rest of the process) and the remote-control window, each with its real
// bridge and Qt side, on connections to a test host, with the language
// stored through the settings file as the settings window does. And the main
// window, open all along, speaks it by the time the settings window is saved,
// without waiting for the list's next refresh.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "app/files/filesbridge.h"
#include "app/mainwindow/connect.h"
#include "app/mainwindow/mainbridge.h"
#include "app/remote/windowbridge.h"
#include "app/settings/settingsform.h"
#include "app/text/catalogue.h"
#include "app/text/uilang.h"
#include "app/ui/filesnative.h"
#include "app/ui/fileswindow.h"
#include "app/ui/mainwindow.h"
#include "app/ui/nativemain.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/remotenative.h"
#include "app/ui/remotewindow.h"
#include "app/ui/rowlist.h"
#include "app/ui/settingswindow.h"
#include "base/format.h"
#include "base/linereader.h"
#include "base/scopeexit.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "node/hostenv.h"
#include "qtapp.h"
#include "support/fakehost.h"
#include "support/tempdir.h"
#include "view/picture.h"
#include "windowpeers.h"

namespace {

// The files window's captions: the button's object name and its key.
const std::vector<std::pair<const char*, const char*>> kFilesButtons = {
    {"mkdir0", "files.btn.mkdir"}, {"rename0", "files.btn.rename"}, {"delete0", "files.btn.delete"},
    {"mkdir1", "files.btn.mkdir"}, {"rename1", "files.btn.rename"}, {"delete1", "files.btn.delete"},
    {"refresh", "files.refresh"},  {"send", "files.send"},          {"recv", "files.recv"},
};

// The text of key in table t, as the comparisons below read Qt's texts.
std::string text(const lang::Table& t, const char* key) {
    return t.at(key);
}

// Every caption of the files window, for other's files, in the language of
// table t.
void filesWindowSpeaks(ui::FilesWindow* w, const lang::Table& t, const node::HostConn& other) {
    ASSERT_NE(w, nullptr);
    for (const auto& [name, key] : kFilesButtons) {
        SCOPED_TRACE(name);
        auto* b = w->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text().toStdString(), text(t, key));
    }
    EXPECT_EQ(ui::part<QAction>(*w, "quitAction")->text().toStdString(), text(t, "menu.quit"));
    std::string title = text(t, "files.title");
    title.replace(title.find("%s"), 2, other.Title());
    EXPECT_EQ(w->windowTitle().toStdString(), title);
}

// English stored through the settings file of a temporary home, as the
// settings window stores a language.
class LanguageSwitch : public ::testing::Test {
  protected:
    void SetUp() override {
        app::registerLangs();
        env.Shared()->UseSettings(desk::SettingsPath());
        ASSERT_TRUE(app::setLang(*env.Shared(), "en"));
    }

    QApplication& qtApp = uitest::qt();
    testing_support::TempHome home;
    node::HostEnv env;
    const lang::Table& en = app::EnglishCatalogue();
    const lang::Table& ru = app::RussianCatalogue();
};

TEST_F(LanguageSwitch, WindowsOpenedAfterTheSwitchSpeakTheNewLanguage) {
    testing_support::FakeHost host;
    host.Listen(node::HostService::Cmd, [](base::Conn& c) {
        base::LineReader in(c, 1 << 20);
        while (in.ReadLine()) {
        }
    });
    auto dial = [&] {
        node::DialOptions o;
        o.Ports = host.Ports();
        auto d = node::DialEntry(testing_support::LoopbackEntry(), "", o);
        EXPECT_TRUE(d.C);
        return std::shared_ptr<node::HostConn>(std::move(d.C));
    };

    ui::QtMainThread mainThread;
    app::FilesBridge files;
    ui::FilesNativeQt filesNative(mainThread, files, "");
    files.setNative(filesNative);
    app::RemoteOptions opts;
    opts.Book = std::make_shared<node::Book>(home / "peers.json");
    app::WindowBridge remote(opts);
    ui::RemoteNativeQt remoteNative(mainThread, remote);
    remote.setNative(remoteNative);
    remote.setOpenFiles(
        [&files](std::shared_ptr<node::HostConn> c) { files.openFiles(std::move(c), false); });

    // The first opening builds the files window in English.
    const auto first = dial();
    files.openFiles(first, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesNative.windowForTests() != nullptr; }));
    ui::FilesWindow* built = filesNative.windowForTests();
    filesWindowSpeaks(built, en, *first);
    built->close();

    ASSERT_TRUE(app::setLang(*env.Shared(), "ru"));

    // The remote-control window opened now is Russian throughout.
    const auto second = dial();
    remote.openRemote(second, std::make_shared<view::Screen>(), "Zelmoran — test", 0);
    ui::RemoteWindow* rw = remoteNative.windowForTests();
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(ui::part<QPushButton>(*rw, "filesButton")->text().toStdString(),
              text(ru, "remote.files"));
    EXPECT_EQ(ui::part<QPushButton>(*rw, "imageButton")->text().toStdString(),
              text(ru, "remote.clipimage"));
    const std::string sound = ui::part<QPushButton>(*rw, "soundButton")->text().toStdString();
    EXPECT_TRUE(sound == text(ru, "remote.sound.on") || sound == text(ru, "remote.sound.off"))
        << sound;
    const std::string keys = ui::part<QPushButton>(*rw, "sysKeysButton")->text().toStdString();
    EXPECT_TRUE(keys == text(ru, "remote.syskeys.there") || keys == text(ru, "remote.syskeys.here"))
        << keys;
    const std::vector<const char*> quality = {"remote.quality.thrifty", "remote.quality.usual",
                                              "remote.quality.sharp", "remote.quality.max"};
    ASSERT_EQ(ui::part<QComboBox>(*rw, "qualityBox")->count(), static_cast<int>(quality.size()));
    for (int i = 0; i < ui::part<QComboBox>(*rw, "qualityBox")->count(); ++i)
        EXPECT_EQ(ui::part<QComboBox>(*rw, "qualityBox")->itemText(i).toStdString(),
                  text(ru, quality[static_cast<std::size_t>(i)]));
    EXPECT_EQ(ui::part<QComboBox>(*rw, "zoomBox")->itemText(0).toStdString(),
              text(ru, "remote.zoom.fit"));

    // Its Files button opens the files window again: the same window, every
    // caption in Russian now.
    ui::part<QPushButton>(*rw, "filesButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return built->isVisible(); }));
    EXPECT_EQ(filesNative.windowForTests(), built);
    filesWindowSpeaks(built, ru, *second);

    remote.close();
    files.close();
    uitest::settle();
}

// The texts of a menu's items, separators left out.
std::vector<std::string> itemTexts(const QMenu* m) {
    std::vector<std::string> out;
    if (m == nullptr) return out;
    for (const QAction* a : m->actions())
        if (!a->isSeparator()) out.push_back(a->text().toStdString());
    return out;
}

bool holds(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// The main window's menus, tray menu, captions, its one row (a computer
// nearby, seen by the last refresh) and its three lines, in the language of
// table t.
void mainWindowSpeaks(ui::MainWindow* w, const lang::Table& t) {
    ASSERT_NE(w, nullptr);
    const QList<QAction*> menus = w->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    const std::vector<std::string> program = itemTexts(menus[0]->menu());
    for (const char* key : {"menu.wizard", "menu.settings", "menu.hide", "menu.quit"})
        EXPECT_TRUE(holds(program, text(t, key))) << key;
    EXPECT_EQ(menus[1]->text().toStdString(), text(t, "menu.edit"));
    const std::vector<std::string> edit = itemTexts(menus[1]->menu());
    for (const char* key : {"menu.undo", "menu.cut", "app.copy", "menu.paste", "menu.selectall"})
        EXPECT_TRUE(holds(edit, text(t, key))) << key;
    const std::vector<std::string> tray = itemTexts(ui::peer(*w).trayMenu());
    for (const char* key : {"menu.openapp", "menu.wizard", "menu.settings", "menu.quit"})
        EXPECT_TRUE(holds(tray, text(t, key))) << key;
    EXPECT_EQ(ui::part<QPushButton>(*w, "controlButton")->text().toStdString(),
              text(t, "main.control"));
    EXPECT_EQ(ui::part<QPushButton>(*w, "settingsButton")->text().toStdString(),
              text(t, "main.settings"));
    EXPECT_EQ(ui::part<QLineEdit>(*w, "numberField")->placeholderText().toStdString(),
              text(t, "main.number.hint"));

    const app::uiRows& rows = ui::part<ui::RowModel>(*w, "rowModel")->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.title(0), "Kitchen");
    EXPECT_EQ(rows.state(0), text(t, "main.reach.nearby"));
    EXPECT_NE(rows.detail(0).find(text(t, "main.ago.now")), std::string_view::npos)
        << rows.detail(0);
    EXPECT_EQ(ui::part<QLabel>(*w, "statusLine")->text().toStdString(),
              base::Format(text(t, "main.status.count"), 1, 1));
    EXPECT_EQ(ui::part<QLabel>(*w, "mineLine")->text().toStdString(),
              base::Format(text(t, "main.mine.id"), "self"));
    EXPECT_EQ(ui::part<QLabel>(*w, "warningLine")->text().toStdString(),
              text(t, "main.warn.nopassword"));
}

// The bridge runs its window through this: the Qt side is built as in the
// program, then the test's script runs in place of the event loop, on the
// Qt thread, and the bridge winds down when it returns.
struct ScriptedMain final : app::NativeMain {
    ui::NativeMainQt& qt;
    std::function<void()> script;

    ScriptedMain(ui::NativeMainQt& q, std::function<void()> s) : qt(q), script(std::move(s)) {}
    void uiMainRun(const std::string& title, bool hidden) override {
        qt.build(title, hidden);
        script();
    }
    void uiMainWords(const std::map<std::string, std::string>& w) override { qt.uiMainWords(w); }
    void uiMainRetitle() override { qt.uiMainRetitle(); }
    void uiMainRows(app::uiRows rows) override { qt.uiMainRows(std::move(rows)); }
    void uiMainStatus(std::string t) override { qt.uiMainStatus(std::move(t)); }
    void uiMainMine(std::string t) override { qt.uiMainMine(std::move(t)); }
    void uiMainWarn(std::string t) override { qt.uiMainWarn(std::move(t)); }
    void uiMainMenu(const std::vector<app::menuItem>& items) override { qt.uiMainMenu(items); }
    void uiMainQuit() override { qt.uiMainQuit(); }
};

TEST_F(LanguageSwitch, TheMainWindowSpeaksTheNewLanguageOnSaveWithoutARefresh) {
    ui::QtMainThread mainThread;
    app::MainBridge bridge;

    // One computer in the book, found nearby by the one refresh that gets
    // through: it waits until the window is up (so the list shown at the
    // window's opening comes first), and every later one waits until the
    // checks are over, so only the language switch itself can bring new
    // texts to the window.
    app::ModelDeps deps;
    deps.Book = std::make_shared<node::Book>(home / "peers.json");
    deps.Book->Remember("kitchen", 0, "Kitchen", "");
    deps.SelfID = [] { return std::string("self"); };
    deps.Every = std::chrono::hours(1);
    std::promise<void> up, over;
    std::shared_future<void> windowUp = up.get_future().share();
    std::shared_future<void> checksOver = over.get_future().share();
    std::atomic<int> discovers{0};
    deps.Discover = [&discovers, windowUp, checksOver](std::chrono::nanoseconds) {
        (discovers.fetch_add(1) == 0 ? windowUp : checksOver).wait();
        return std::vector<proto::Discovered>{
            {"kitchen", "Kitchen", "kitchen", "127.0.0.2", false, 0}};
    };
    bool upSet = false, overSet = false;
    auto openGates = [&] {
        if (!upSet) up.set_value();
        if (!overSet) over.set_value();
        upSet = overSet = true;
    };
    app::mainOpts opts;
    opts.Warning = [] { return app::serverWarning(false); };

    ui::SettingsNativeQt settingsNative(mainThread);
    app::SettingsDeps sd;
    sd.Env = &env;
    sd.SetLang = [this](const lang::Lang& code) { return app::setLang(*env.Shared(), code); };
    sd.Retitle = [&bridge] { bridge.retitleMain(); };
    app::SettingsForm settings(std::move(sd), settingsNative);
    settingsNative.setCallbacks(settings);
    opts.OnSettings = [&settings] { (void)settings.showSettings(); };

    ui::MainWindowOptions wo;
    wo.Tray = true;
    ui::NativeMainQt qtMain(mainThread, bridge, wo);
    ScriptedMain scripted(qtMain, [&] {
        // However the script ends, no refresh is left waiting when the
        // bridge joins them.
        const base::ScopeExit gates(openGates);
        ui::MainWindow* w = qtMain.window();
        ASSERT_NE(w, nullptr);
        up.set_value();
        upSet = true;
        // The refresh's list and lines, in English.
        const std::string counted = base::Format(text(en, "main.status.count"), 1, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return ui::part<QLabel>(*w, "statusLine")->text().toStdString() == counted &&
                   !ui::part<QLabel>(*w, "mineLine")->text().isEmpty() &&
                   !ui::part<QLabel>(*w, "warningLine")->text().isEmpty();
        }));
        mainWindowSpeaks(w, en);

        // Settings…, Russian in the language list, Save.
        ui::part<QPushButton>(*w, "settingsButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui::openWindow(settingsNative) != nullptr; }));
        QPointer<ui::SettingsDialog> before(ui::openWindow(settingsNative));
        const int russian = lang::Index("ru");
        ui::part<QComboBox>(*before, "language")->setCurrentIndex(russian);
        Q_EMIT ui::part<QComboBox>(*before, "language")->activated(russian);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return ui::openWindow(settingsNative) != nullptr &&
                   ui::openWindow(settingsNative) != before;
        }));
        ui::part<QPushButton>(*ui::openWindow(settingsNative), "saveButton")->click();
        uitest::settle();
        EXPECT_EQ(ui::openWindow(settingsNative), nullptr);

        mainWindowSpeaks(w, ru);
    });
    ASSERT_TRUE(bridge.runMainWindow(scripted, opts, deps, {}).has_value());
    EXPECT_EQ(lang::Current(), "ru");
    ASSERT_TRUE(app::setLang(*env.Shared(), "en"));
    uitest::settle();
}

}  // namespace
