#include "printing/service_gate_linux.h"

#include "common/shared_completion.h"
#include "printing/printing_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

#include <cerrno>
#include <signal.h>

namespace telvora {

namespace {

// The user's own folder for sockets, which only the user can enter and which goes at the end of
// the session. A process killed during a call leaves its gate's socket there; the first gate of
// each process removes those of processes that have ended.
QString gateFolder() {
    static const QString folder = [] {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        const QString found = runtime.isEmpty() ? QDir::tempPath() : runtime;
        const QRegularExpression gate(QStringLiteral("^telvora-printing-(\\d+)-\\d+$"));
        const QStringList names = QDir(found).entryList({QStringLiteral("telvora-printing-*")},
                                                        QDir::System | QDir::Files);
        for (const QString& name : names) {
            const QRegularExpressionMatch match = gate.match(name);
            if (match.hasMatch() && ::kill(match.captured(1).toInt(), 0) != 0 && errno == ESRCH)
                QFile::remove(found + "/" + name);
        }
        return found;
    }();
    return folder;
}

bool isConnected(const QIODevice& socket) {
    if (const auto* local = qobject_cast<const QLocalSocket*>(&socket))
        return local->state() == QLocalSocket::ConnectedState;
    return static_cast<const QTcpSocket&>(socket).state() == QAbstractSocket::ConnectedState;
}

// Neither connected nor on its way, as a local socket whose service is not there is at once.
bool isUnconnected(const QIODevice& socket) {
    if (const auto* local = qobject_cast<const QLocalSocket*>(&socket))
        return local->state() == QLocalSocket::UnconnectedState;
    return static_cast<const QTcpSocket&>(socket).state() == QAbstractSocket::UnconnectedState;
}

void abort(QIODevice& socket) {
    if (auto* local = qobject_cast<QLocalSocket*>(&socket))
        local->abort();
    else
        static_cast<QTcpSocket&>(socket).abort();
}

// Calls `connected` once the socket is connected, and `gone` once it is closed or fails, for as
// long as `context` lives.
template <typename Connected, typename Gone>
void watch(QIODevice& socket, QObject* context, Connected connected, Gone gone) {
    if (auto* local = qobject_cast<QLocalSocket*>(&socket)) {
        QObject::connect(local, &QLocalSocket::connected, context, connected);
        QObject::connect(local, &QLocalSocket::disconnected, context, gone);
        QObject::connect(local, &QLocalSocket::errorOccurred, context, gone);
    } else {
        auto* tcp = static_cast<QTcpSocket*>(&socket);
        QObject::connect(tcp, &QTcpSocket::connected, context, connected);
        QObject::connect(tcp, &QTcpSocket::disconnected, context, gone);
        QObject::connect(tcp, &QTcpSocket::errorOccurred, context, gone);
    }
}

} // namespace

// One connection of the library, and the service's connection that it is passed on to. Every
// connection between the two lives as long as `guard`.
struct ServiceGate::Passage {
    QLocalSocket* caller = nullptr; // the server's child
    std::unique_ptr<QIODevice> service;
    std::unique_ptr<QObject> guard = std::make_unique<QObject>();
    bool reached = false; // the service's connection was up at some point
    bool closed = false;

    // Nothing of one connection reaches the other any more. The guard goes through the event
    // loop, since this runs inside its own connections.
    void close() {
        closed = true;
        if (guard)
            guard.release()->deleteLater();
    }
};

ServiceGate::ServiceGate(std::string service, int port, std::chrono::milliseconds limit)
    : service_(std::move(service)), port_(port) {
    static int gates = 0;
    path_ = QStringLiteral("%1/telvora-printing-%2-%3")
                .arg(gateFolder())
                .arg(QCoreApplication::applicationPid())
                .arg(++gates)
                .toStdString();
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    limit_.setSingleShot(true);
    QObject::connect(&limit_, &QTimer::timeout, &server_, [this] {
        expired_ = true;
        _shut();
    });
    limit_.start(limit);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { _accept(); });
}

ServiceGate::~ServiceGate() {
    _shut();
}

std::unique_ptr<QIODevice> ServiceGate::_connectToService() const {
    if (service_.starts_with('/')) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(QString::fromStdString(service_));
        return socket;
    }
    // The library names a host of a numeric IPv6 address in brackets.
    QString host = QString::fromStdString(service_);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, static_cast<quint16>(port_));
    return socket;
}

QCoro::Task<void> ServiceGate::open() {
    spare_ = _connectToService();
    SharedCompletion<bool> reached;
    if (!isConnected(*spare_) && !isUnconnected(*spare_)) {
        QObject waiting;
        watch(
            *spare_, &waiting, [reached]() mutable { reached.succeed(true); },
            [reached]() mutable { reached.succeed(false); });
        // The limit shuts the gate, and with it this connection: it never connected then.
        QObject::connect(&limit_, &QTimer::timeout, &waiting,
                         [reached]() mutable { reached.succeed(false); });
        co_await reached;
    }
    if (!isConnected(*spare_)) {
        const std::string why =
            expired_ ? "it did not answer in time" : spare_->errorString().toStdString();
        throw PrintingServiceUnreachable("The printing service could not be reached: " + why);
    }
    QLocalServer::removeServer(QString::fromStdString(path_));
    if (!server_.listen(QString::fromStdString(path_)))
        throw PrintingServiceError("No way to the printing service: " +
                                   server_.errorString().toStdString());
}

void ServiceGate::_accept() {
    while (QLocalSocket* caller = server_.nextPendingConnection()) {
        auto passage = std::make_unique<Passage>();
        passage->caller = caller;
        passage->service = spare_ ? std::move(spare_) : _connectToService();
        _pass(*passage);
        passages_.push_back(std::move(passage));
    }
}

void ServiceGate::_pass(Passage& passage) {
    QLocalSocket* caller = passage.caller;
    QIODevice* service = passage.service.get();
    QObject* guard = passage.guard.get();
    passage.reached = isConnected(*service);
    // What the library sent waits in its socket until the service's connection is up.
    auto forward = [caller, service] {
        if (isConnected(*service))
            service->write(caller->readAll());
    };
    auto back = [caller, service] { caller->write(service->readAll()); };
    QObject::connect(caller, &QLocalSocket::readyRead, guard, forward);
    QObject::connect(service, &QIODevice::readyRead, guard, back);
    // The library is done with its connection: so is the service.
    QObject::connect(caller, &QLocalSocket::disconnected, guard, [&passage] {
        if (passage.closed)
            return;
        passage.close();
        abort(*passage.service);
    });
    auto gone = [this, &passage, back] {
        if (passage.closed)
            return;
        // The service's last words reach the library before it learns that the service
        // left.
        back();
        passage.close();
        passage.caller->disconnectFromServer();
        // A service that cannot be reached any more ends the call now rather than at its
        // limit: the library would only try again.
        if (!passage.reached)
            server_.close();
    };
    watch(
        *service, guard,
        [&passage, forward] {
            passage.reached = true;
            forward();
        },
        gone);
    if (isUnconnected(*service))
        gone();
    else
        forward();
}

void ServiceGate::_shut() {
    limit_.stop();
    server_.close();
    if (spare_)
        abort(*spare_);
    for (const auto& passage : passages_) {
        passage->closed = true;
        passage->guard.reset();
        abort(*passage->caller);
        abort(*passage->service);
    }
}

} // namespace telvora
