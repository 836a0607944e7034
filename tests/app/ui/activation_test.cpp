// The local socket by which a second start wakes the running instance.
#include "app/ui/activation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLocalSocket>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>

#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

void ensureQt() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "activation_test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
}

// Runs ask on a thread of its own while this thread serves Qt's events.
bool whileServing(const std::function<bool()>& ask) {
    std::atomic<int> answer{-1};
    std::thread t([&] { answer = ask() ? 1 : 0; });
    while (answer < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    return answer == 1;
}

TEST(Activation, AStartWakesTheInstanceListeningUnderItsFolder) {
    ensureQt();
    testing_support::TempDir runtime;
    testing_support::EnvVar env("XDG_RUNTIME_DIR", runtime.path());
    const std::string name = ui::activationName("/home/a/.config/zelmoran");
    EXPECT_EQ(name.rfind(runtime / "zelmoran-", 0), 0u) << name;
    EXPECT_EQ(name.size(), (runtime / "zelmoran-").size() + 12);
    EXPECT_NE(name, ui::activationName("/home/b/.config/zelmoran"));

    const auto nobody = ui::wakeInstance(name, 500);
    ASSERT_FALSE(nobody);
    EXPECT_NE(nobody.error().Message().find("connect " + name), std::string::npos)
        << nobody.error().Message();

    // What a killed instance leaves at the name does not stop the next one.
    testing_support::WriteFile(name, "");
    int woken = 0;
    const ui::ActivationServer server(name, [&woken] { ++woken; });
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(server.failure().Message(), "");
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;  // this user's only

    EXPECT_TRUE(whileServing([&] { return ui::wakeInstance(name, 5000).has_value(); }));
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(whileServing([&] { return ui::wakeInstance(name, 5000).has_value(); }));
    EXPECT_EQ(woken, 2);

    // Any other message wakes nothing, and an endless one is cut off.
    for (const QByteArray& message : {QByteArray("show\n"), QByteArray(4096, 'a')}) {
        EXPECT_FALSE(whileServing([&] {
            QLocalSocket s;
            s.connectToServer(QString::fromStdString(name));
            if (!s.waitForConnected(5000)) return true;
            s.write(message);
            s.waitForBytesWritten(5000);
            // The instance hangs up without answering.
            while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(5000)) {
            }
            return s.readAll().contains("ok");
        }));
    }
    EXPECT_EQ(woken, 2);
}

// A socket that cannot be made says why, and a start that asks at its name
// learns that nobody answered.
TEST(Activation, ASocketThatCannotBeMadeSaysWhy) {
    ensureQt();
    testing_support::TempDir runtime;
    const std::string longFolder = runtime / std::string(120, 'd');
    std::filesystem::create_directories(longFolder);
    struct Case {
        std::string name, says;
    } cases[] = {
        {runtime / "no/such/folder/zelmoran-x", "mkdtemp " + (runtime / "no/such/folder")},
        {longFolder + "/zelmoran-x", "длиннее 107 байт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int woken = 0;
        const ui::ActivationServer server(c.name, [&woken] { ++woken; });
        EXPECT_FALSE(server.listening());
        EXPECT_NE(server.failure().Message().find(c.says), std::string::npos)
            << server.failure().Message();
        EXPECT_FALSE(whileServing([&] { return ui::wakeInstance(c.name, 500).has_value(); }));
        EXPECT_EQ(woken, 0);
    }
    // Nothing was left in the runtime folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
