// The local socket by which a second start wakes the running instance.
#include "app/ui/activation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLocalSocket>
#include <atomic>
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

    EXPECT_FALSE(ui::wakeInstance(name, 500));  // nobody listens

    // What a killed instance leaves at the name does not stop the next one.
    testing_support::WriteFile(name, "");
    int woken = 0;
    const ui::ActivationServer server(name, [&woken] { ++woken; });
    ASSERT_TRUE(server.listening());
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;  // this user's only

    EXPECT_TRUE(whileServing([&] { return ui::wakeInstance(name, 5000); }));
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(whileServing([&] { return ui::wakeInstance(name, 5000); }));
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

}  // namespace
