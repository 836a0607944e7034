// Show in File Manager over a private session bus: a fake
// org.freedesktop.FileManager1 on a dbus-daemon of the test's own receives
// ShowItems with the item's URI; without a bus, or with nobody owning the
// name, the call fails (and the assistant falls back to xdg-open).
#include "app/ui/filemanager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/wizard.h"
#include "base/start.h"
#include "qtapp.h"
#include "support/tempdir.h"

namespace {

// A dbus-daemon on a socket in a temporary folder that lets every client own
// any name; killed and reaped at the end.
class PrivateBus {
  public:
    PrivateBus() {
        const std::string config = dir_ / "bus.conf";
        testing_support::WriteFile(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                dir_.path() +
                "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        auto pid = base::SysStart({"dbus-daemon", "--nofork", "--config-file=" + config});
        if (!pid) return;
        pid_ = *pid;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(dir_ / "bus")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0 && std::filesystem::exists(dir_ / "bus"); }
    std::string address() const { return "unix:path=" + dir_.path() + "/bus"; }

  private:
    testing_support::TempDir dir_;
    int pid_ = -1;
};

// The file manager's object: records the URIs of every ShowItems call.
class FakeFileManager final : public QDBusVirtualObject {
  public:
    QStringList shown;
    QString startup = "unset";

    QString introspect(const QString&) const override {
        return "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
               "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
               "</interface>";
    }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() != "ShowItems" || m.arguments().size() != 2) return false;
        shown += m.arguments()[0].toStringList();
        startup = m.arguments()[1].toString();
        c.send(m.createReply());
        return true;
    }
};

TEST(FileManager, ShowItemsReachesTheOwnerOfTheName) {
    uitest::qt();
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // Nobody owns the name yet: an error, so the caller falls back.
    EXPECT_FALSE(ui::showItems("file:///nowhere"));

    QDBusConnection fm =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-file-manager");
    ASSERT_TRUE(fm.isConnected());
    FakeFileManager obj;
    ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &obj));
    ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));

    const std::string uri = app::fileUri("/opt/my apps/bin/zelmoran");
    ASSERT_TRUE(ui::showItems(uri));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !obj.shown.isEmpty(); }, 20000));
    EXPECT_EQ(obj.shown, QStringList{QString::fromStdString(uri)});
    EXPECT_EQ(obj.startup, "");
    fm.unregisterObject("/org/freedesktop/FileManager1");
    QDBusConnection::disconnectFromBus("fake-file-manager");
}

TEST(FileManager, NoSessionBusIsAnError) {
    uitest::qt();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const auto r = ui::showItems("file:///x");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().Message().empty());
}

}  // namespace
