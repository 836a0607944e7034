#include "app/ui/filemanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

namespace ui {

namespace {
constexpr const char* kService = "org.freedesktop.FileManager1";
}  // namespace

base::Status showItems(const std::string& uri) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return base::Fail("нет сеансовой шины D-Bus");
    QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr || !names->isServiceRegistered(kService).value())
        return base::Fail("на шине нет файлового менеджера (org.freedesktop.FileManager1)");
    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/FileManager1",
                                                       kService, "ShowItems");
    call << QStringList{QString::fromStdString(uri)} << QString();
    // Sent without waiting for the answer: showing the item is the file
    // manager's business, and the window must not stall on it.
    if (!bus.send(call)) return base::Fail("вызов ShowItems не ушёл на шину");
    return {};
}

}  // namespace ui
