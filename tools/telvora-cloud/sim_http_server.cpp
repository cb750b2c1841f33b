/*
 * Runs a loopback HTTP server that answers one request per connection and can misbehave on demand.
 * Each accepted socket gets its own parser, fed until a request is complete or malformed; a
 * complete one goes to the handler, and the returned response decides whether the answer is
 * delayed, dropped, truncated or trickled. Plain and TLS connections share this path, since only
 * the server object behind them differs. Call `useTls` before `listen`, because it replaces that
 * object.
 */
#include "sim_http_server.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace telvora::sim {

namespace {

QByteArray render(const SimResponse& response) {
    std::vector<std::pair<std::string, std::string>> headers;
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
        headers.emplace_back(name.toStdString(), value.toStdString());
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    // The fallback type is added only for a non-empty body, and a handler's own header wins
    // whatever its letter case.
    if (!hasType && !response.body.isEmpty())
        headers.emplace_back("Content-Type", "application/octet-stream");
    // The head gets the full body size even when the body is cut: with 100 bytes and `cutAfter`
    // 30, the client is told 100 and receives 30 before the close.
    QByteArray out = QByteArray::fromStdString(
        httpResponseHead(response.status, headers, static_cast<std::size_t>(response.body.size())));
    out += response.cutAfter ? response.body.left(*response.cutAfter) : response.body;
    return out;
}

void answer(QTcpSocket* socket, const SimResponse& response) {
    if (response.drop) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!response.trickle) {
        socket->write(render(response));
        // Closing waits until the queued bytes are written, whereas `abort` above discards them.
        socket->disconnectFromHost();
        return;
    }
    // The timer belongs to the socket, so a client that gives up ends the trickle with it.
    auto rest = std::make_shared<QByteArray>(render(response));
    auto* timer = new QTimer(socket);
    // A step of zero would never empty `rest`, so the timer would run forever.
    const qsizetype bytes = std::max<qsizetype>(response.trickle->bytes, 1);
    // The head is trickled too, and nothing goes out before the first tick: 40 rendered bytes in
    // steps of 16 leave as 16, 16 and 8, and the third tick closes.
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, rest, bytes] {
        socket->write(rest->left(bytes));
        rest->remove(0, bytes);
        if (rest->isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(response.trickle->every);
}

} // namespace

std::optional<QSslConfiguration> serverTlsConfiguration(const QString& certificateFile,
                                                        const QString& keyFile) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    QFile keyData(keyFile);
    if (chain.isEmpty() || !keyData.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only an unencrypted RSA key loads here; another key type gives a null key and so no
    // configuration.
    const QSslKey key(&keyData, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        return std::nullopt;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    return config;
}

SimHttpServer::SimHttpServer(SimHandler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(std::make_unique<QTcpServer>()) {
    // Emitted for connections ready to use, which over TLS means after the handshake.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &SimHttpServer::accept);
}

void SimHttpServer::useTls(const QSslConfiguration& config) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(config);
    server_ = std::move(server);
    tls_ = true;
    // The constructor's connection went away with the old server, so the new one needs its own.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &SimHttpServer::accept);
}

// Port 0 lets the system pick a free port, which `port()` then reports.
bool SimHttpServer::listen(quint16 port) {
    return server_->listen(QHostAddress::LocalHost, port);
}

void SimHttpServer::close() {
    server_->close();
    // Accepted sockets are children of the server, so this also ends delayed and trickled answers
    // still under way.
    for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>())
        socket->abort();
}

void SimHttpServer::accept() {
    // Drains the queue, as several connections may be waiting by the time this runs.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        HttpParseLimits limits;
        limits.maxBody = 1 << 20;
        auto parser = std::make_shared<HttpRequestParser>(limits);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, parser] {
            // Once a request has completed or failed, later bytes are discarded, so the handler
            // runs at most once per connection, even while a delayed answer is pending.
            if (parser->state() != HttpRequestParser::State::incomplete) {
                socket->readAll();
                return;
            }
            const QByteArray bytes = socket->readAll();
            switch (parser->feed(std::string_view(bytes.constData(), bytes.size()))) {
            case HttpRequestParser::State::incomplete:
                return;
            case HttpRequestParser::State::failed: {
                SimResponse error;
                error.status = parser->errorStatus();
                answer(socket, error);
                return;
            }
            case HttpRequestParser::State::complete:
                break;
            }
            const SimResponse response = handler_(parser->request());
            if (response.delay.count() > 0) {
                QPointer<QTcpSocket> guard(socket);
                // With the socket as context, the delayed answer is cancelled if the client
                // disconnects and the socket is deleted first.
                QTimer::singleShot(response.delay, socket, [guard, response] {
                    if (guard)
                        answer(guard, response);
                });
            } else {
                answer(socket, response);
            }
        });
    }
}

} // namespace telvora::sim
