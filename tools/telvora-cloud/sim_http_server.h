#pragma once

#include "common/http_request_parser.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvora::sim {

// An answer sent a few bytes at a time: the connection is never idle for long, yet the whole
// answer takes as long as the sender likes.
struct Trickle {
    qsizetype bytes = 16;
    std::chrono::milliseconds every{100};
};

// What the simulated cloud sends back, including the faults a test asked for.
struct SimResponse {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    bool drop = false;                 // close the connection without any answer
    std::optional<qsizetype> cutAfter; // announce the whole body, send only this many bytes
    std::optional<Trickle> trickle;
};

using SimHandler = std::function<SimResponse(const HttpServerRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1: one request per connection, every answer closes it.
// Over TLS, a connection reaches the handler only once its handshake has succeeded.
class SimHttpServer : public QObject {
public:
    explicit SimHttpServer(SimHandler handler, QObject* parent = nullptr);

    // Serves HTTPS with this certificate and key from the next `listen` on.
    void useTls(const QSslConfiguration& config);
    bool tls() const { return tls_; }
    bool listen(quint16 port = 0);
    quint16 port() const { return server_->serverPort(); }
    void close();

private:
    void accept();

    SimHandler handler_;
    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
};

// A server's TLS settings from a PEM certificate file (the leaf first, then any chain) and its
// key; none when either cannot be read.
std::optional<QSslConfiguration> serverTlsConfiguration(const QString& certificateFile,
                                                        const QString& keyFile);

} // namespace telvora::sim
