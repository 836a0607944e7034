// Show in File Manager over a private session bus: a fake
// org.freedesktop.FileManager1 on a dbus-daemon of the test's own receives
// ShowItems with the item's URI; without a bus, or with nobody owning the
// name, the call fails (and the assistant falls back to xdg-open).
#include "app/ui/filemanager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include "app/wizard/wizard.h"
#include "qtapp.h"
#include "support/dbus.h"

namespace {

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
    testing_support::DbusDaemon bus;
    ASSERT_TRUE(bus.Ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);

    // Nobody owns the name yet: an error, so the caller falls back.
    EXPECT_FALSE(ui::showItems("file:///nowhere"));

    QDBusConnection fm =
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "fake-file-manager");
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
