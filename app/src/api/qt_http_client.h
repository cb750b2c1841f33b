#pragma once

#include "api/http_client.h"
#include "api/proxy_sign_in.h"

#include <QSslConfiguration>

#include <memory>
#include <optional>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

namespace telvora {

// The platform's HTTP client over QNetworkAccessManager. Each request is bounded as a whole by a
// timer that aborts it, since Qt's own transfer time-out only notices silence. Only http and
// https addresses are requested: Qt would otherwise also open files and other schemes. Every
// request goes through the proxy that the system's settings name for its address (on Linux the
// desktop's settings and the *_proxy variables, on Windows the user's Internet settings).
class QtHttpClient final : public HttpClient {
public:
    // With a proxy sign-in, a proxy that asks for one gets its answer; without, such a proxy
    // stops the request.
    explicit QtHttpClient(std::shared_ptr<ProxySignIn> proxySignIn = nullptr);
    ~QtHttpClient() override;

    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;

private:
    void _answerProxy(const QNetworkProxy& proxy, QAuthenticator* authenticator);

    std::shared_ptr<ProxySignIn> proxySignIn_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::optional<QSslConfiguration> tls_;
    bool closed_ = false;
};

// Whether an address names an http or https resource with a host.
bool isHttpUrl(const QUrl& url);

// The proxy server that the system's settings name for an address, as "host:port"; none when
// the address is reached directly.
std::optional<std::string> systemProxyFor(const QUrl& url);

} // namespace telvora
