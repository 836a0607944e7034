#include "app/ui/activation.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>

namespace ui {

namespace {

// Requests and answers are short lines; a peer that sends more is cut off.
constexpr qint64 kMaxMessage = 256;
const QByteArray kActivate = "activate\n";
const QByteArray kDone = "ok\n";

}  // namespace

std::string activationName(const std::string& configDir) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(configDir), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    const std::string name = "zelmoran-" + digest.toStdString();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return name;
    return std::string(runtime) + "/" + name;
}

ActivationServer::ActivationServer(const std::string& name, std::function<void()> onActivate)
    : server_(std::make_unique<QLocalServer>()), onActivate_(std::move(onActivate)) {
    // Only this user may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString n = QString::fromStdString(name);
    // The caller holds the instance lock, so a socket left at the name is a
    // dead instance's.
    QLocalServer::removeServer(n);
    server_->listen(n);
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) {
                    if (s->bytesAvailable() > kMaxMessage) s->abort();
                    return;
                }
                const QByteArray line = s->readLine(kMaxMessage);
                if (line == kActivate) {
                    s->write(kDone);
                    s->flush();
                    if (onActivate_) onActivate_();
                }
                s->disconnectFromServer();
            });
        }
    });
}

ActivationServer::~ActivationServer() = default;

bool ActivationServer::listening() const {
    return server_->isListening();
}

bool wakeInstance(const std::string& name, int timeoutMs) {
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(name));
    if (!s.waitForConnected(timeoutMs)) return false;
    s.write(kActivate);
    if (!s.waitForBytesWritten(timeoutMs)) return false;
    while (!s.canReadLine()) {
        if (!s.waitForReadyRead(timeoutMs) || s.bytesAvailable() > kMaxMessage) return false;
    }
    return s.readLine(kMaxMessage) == kDone;
}

}  // namespace ui
