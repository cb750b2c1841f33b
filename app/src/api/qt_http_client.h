#pragma once

#include "api/http_client.h"

#include <QSslConfiguration>

#include <memory>

class QNetworkAccessManager;

namespace telvora {

// The platform's HTTP client over QNetworkAccessManager. Each request is bounded as a whole by a
// timer that aborts it, since Qt's own transfer time-out only notices silence. Only http and
// https addresses are requested: Qt would otherwise also open files and other schemes.
class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;

    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    QSslConfiguration tls_;
    bool closed_ = false;
};

// Whether an address names an http or https resource with a host.
bool isHttpUrl(const QUrl& url);

} // namespace telvora
