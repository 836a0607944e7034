// A language chosen while the program runs reaches every window opened
// afterwards: the files window (built at its first opening and reused for
// the rest of the process) and the remote-control window, each with its real
// bridge and Qt side, on connections to a test host, with the language
// stored through the settings file as the settings window does.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "app/files/filesbridge.h"
#include "app/remote/windowbridge.h"
#include "app/text/catalogue.h"
#include "app/text/uilang.h"
#include "app/ui/filesnative.h"
#include "app/ui/fileswindow.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/remotenative.h"
#include "app/ui/remotewindow.h"
#include "base/linereader.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "node/dial/hostconn.h"
#include "node/hostenv.h"
#include "qtapp.h"
#include "support/fakehost.h"
#include "support/tempdir.h"
#include "view/picture.h"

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
    EXPECT_EQ(w->quitAction()->text().toStdString(), text(t, "menu.quit"));
    std::string title = text(t, "files.title");
    title.replace(title.find("%s"), 2, other.Title());
    EXPECT_EQ(w->windowTitle().toStdString(), title);
}

TEST(LanguageSwitch, WindowsOpenedAfterTheSwitchSpeakTheNewLanguage) {
    uitest::qt();
    testing_support::TempHome home;
    app::registerLangs();
    node::HostEnv env;
    env.UseSettings(desk::SettingsPath());
    ASSERT_TRUE(app::setLang(*env.Shared(), "en"));
    const lang::Table& en = app::EnglishCatalogue();
    const lang::Table& ru = app::RussianCatalogue();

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesNative.window() != nullptr; }));
    ui::FilesWindow* built = filesNative.window();
    filesWindowSpeaks(built, en, *first);
    built->close();

    ASSERT_TRUE(app::setLang(*env.Shared(), "ru"));

    // The remote-control window opened now is Russian throughout.
    const auto second = dial();
    remote.openRemote(second, std::make_shared<view::Screen>(), "Zelmoran — test", 0);
    ui::RemoteWindow* rw = remoteNative.window();
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(rw->filesButton()->text().toStdString(), text(ru, "remote.files"));
    EXPECT_EQ(rw->imageButton()->text().toStdString(), text(ru, "remote.clipimage"));
    const std::string sound = rw->soundButton()->text().toStdString();
    EXPECT_TRUE(sound == text(ru, "remote.sound.on") || sound == text(ru, "remote.sound.off"))
        << sound;
    const std::string keys = rw->sysKeysButton()->text().toStdString();
    EXPECT_TRUE(keys == text(ru, "remote.syskeys.there") || keys == text(ru, "remote.syskeys.here"))
        << keys;
    const std::vector<const char*> quality = {"remote.quality.thrifty", "remote.quality.usual",
                                              "remote.quality.sharp", "remote.quality.max"};
    ASSERT_EQ(rw->qualityBox()->count(), static_cast<int>(quality.size()));
    for (int i = 0; i < rw->qualityBox()->count(); ++i)
        EXPECT_EQ(rw->qualityBox()->itemText(i).toStdString(),
                  text(ru, quality[static_cast<std::size_t>(i)]));
    EXPECT_EQ(rw->zoomBox()->itemText(0).toStdString(), text(ru, "remote.zoom.fit"));

    // Its Files button opens the files window again: the same window, every
    // caption in Russian now.
    rw->filesButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return built->isVisible(); }));
    EXPECT_EQ(filesNative.window(), built);
    filesWindowSpeaks(built, ru, *second);

    remote.close();
    files.close();
    uitest::settle();
}

}  // namespace
