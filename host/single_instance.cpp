#include "host/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace telvora::host {

namespace {
// Requests are one short line; anything longer is not ours.
constexpr qint64 maxRequest = 64;

bool sameUser(qintptr descriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == getuid();
}
} // namespace

QString SingleInstance::socketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime) + QLatin1Char('/') + QLatin1String(name);
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('-') +
           QString::number(getuid());
}

bool SingleInstance::sendToRunning(const QString& path, const char* request) {
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    if (file.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = std::string(request) + "\n";
        sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
        // Wait until the running instance has read the line and hung up, so that it has the
        // request before this start ends.
        char ignored;
        timeval limit{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (sent && recv(fd, &ignored, 1, 0) > 0) {
        }
    }
    ::close(fd);
    return sent;
}

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::_accept);
}

bool SingleInstance::listen() {
    if (server_.listen(path_))
        return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // Nobody answered on it a moment ago, so the socket is a dead instance's leftover.
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

void SingleInstance::_accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxRequest)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(maxRequest).trimmed();
            socket->disconnectFromServer();
            if (request == "show")
                emit showRequested();
            else if (request == "quit")
                emit quitRequested();
        });
    }
}

} // namespace telvora::host
