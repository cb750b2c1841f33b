#include "api/qt_http_client.h"

#include "api/system_proxy_sign_in.h"
#include "api/tls_policy.h"
#include "common/shared_completion.h"
#include "common/timeout_error.h"

#include <QAuthenticator>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace telvora {

namespace {

// Connection and proxy errors mean the exchange itself failed; with an HTTP status at hand the
// other codes only echo that status.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return code >= 1 && code < 200;
}

// Deletes the reply however the request ends, unless the manager already took it down.
struct ReplyCleanup {
    QPointer<QNetworkReply> reply;
    ~ReplyCleanup() {
        if (reply)
            reply->deleteLater();
    }
};

// A request body that can be read once only. When a connection drops before the answer begins,
// Qt sends the request again on its own unless it cannot read the body a second time; with this
// body it fails instead, so a token request (which spends a one-time code or a rotating refresh
// token) is never repeated behind the caller's back, and the caller decides about a retry.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return data_.size() - position_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 count = std::min(max, data_.size() - position_);
        if (count <= 0)
            return -1;
        std::memcpy(out, data_.constData() + position_, static_cast<std::size_t>(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 position_ = 0;
};

// Asks the system's proxy settings afresh for every request, so a changed setting counts at once;
// set on the client's own manager, the program relies on no application-wide default.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

std::string proxyName(const QNetworkProxy& proxy) {
    return proxy.hostName().toStdString() + ":" + std::to_string(proxy.port());
}

bool isProxyUnreachable(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ProxyConnectionRefusedError ||
           error == QNetworkReply::ProxyConnectionClosedError ||
           error == QNetworkReply::ProxyNotFoundError || error == QNetworkReply::ProxyTimeoutError;
}

// A failure to open the connection at all; the proxy's when there is one.
bool isConnectError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ConnectionRefusedError ||
           error == QNetworkReply::HostNotFoundError;
}

std::string sizeText(qint64 bytes) {
    constexpr qint64 mb = 1024 * 1024;
    return bytes % mb == 0 ? std::to_string(bytes / mb) + " MB" : std::to_string(bytes) + " bytes";
}

} // namespace

bool isHttpUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::optional<std::string> systemProxyFor(const QUrl& url) {
    for (const QNetworkProxy& proxy :
         QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)))
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy)
            return proxyName(proxy);
    return std::nullopt;
}

QtHttpClient::QtHttpClient(std::shared_ptr<ProxySignIn> proxySignIn)
    : proxySignIn_(std::move(proxySignIn)), manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setProxyFactory(new SystemProxyFactory);
    QObject::connect(
        manager_.get(), &QNetworkAccessManager::proxyAuthenticationRequired, manager_.get(),
        [this](const QNetworkProxy& proxy, QAuthenticator* auth) { _answerProxy(proxy, auth); });
}

void QtHttpClient::_answerProxy(const QNetworkProxy& proxy, QAuthenticator* authenticator) {
    if (!proxySignIn_)
        return;
    const std::string name = proxyName(proxy);
    const ProxyLogin tried{authenticator->user().toStdString(),
                           authenticator->password().toStdString()};
    const std::optional<ProxyLogin> held = proxySignIn_->loginFor(name);
    switch (proxyAnswerFor(systemSignsInFor(*authenticator), tried, held)) {
    case ProxyAnswer::leaveToSystem:
        return;
    case ProxyAnswer::giveHeld:
        authenticator->setUser(QString::fromStdString(held->user));
        authenticator->setPassword(QString::fromStdString(held->password));
        return;
    case ProxyAnswer::refused:
        // Left unanswered, the request fails with the proxy's words while the user is asked.
        proxySignIn_->refused(name, tried.user.empty() ? std::nullopt : std::optional(tried));
        return;
    }
}

QtHttpClient::~QtHttpClient() {
    close();
}

void QtHttpClient::close() {
    closed_ = true;
    // Aborting finishes each request now; destroying the manager alone would leave them waiting.
    const auto replies = manager_->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
}

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    if (closed_)
        throw ClientClosedError("the connection to Telvora is closed");
    if (!isHttpUrl(request.url))
        throw MalformedUrlError("not an http or https address: " +
                                request.url.toString().toStdString());
    if (proxySignIn_ && !proxySignIn_->loaded()) {
        // The stored proxy sign-in is read once, before the first request may need it.
        const QPointer<QNetworkAccessManager> manager = manager_.get();
        co_await proxySignIn_->load();
        if (!manager || closed_)
            throw ClientClosedError("the connection to Telvora was closed");
    }

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(5);
    // Made on the first https request, as reading the roots that SSL_CERT_FILE names (often the
    // whole system bundle) is costly and plain loopback requests never need it; a redirect keeps
    // the settings of the request it came from.
    if (request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        if (!tls_)
            tls_ = clientTlsConfiguration();
        networkRequest.setSslConfiguration(*tls_);
    }

    QNetworkReply* reply = nullptr;
    if (request.body.isEmpty()) {
        reply = manager_->sendCustomRequest(networkRequest, request.method);
    } else {
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* body = new OneShotBody(std::move(request.body));
        reply = manager_->sendCustomRequest(networkRequest, request.method, body);
        body->setParent(reply);
    }
    ReplyCleanup cleanup{reply};

    // Kept to name the refusal: the errors are never ignored, so the handshake fails on them.
    auto sslErrors = std::make_shared<QList<QSslError>>();
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [sslErrors](const QList<QSslError>& errors) { *sslErrors += errors; });
    SharedCompletion<> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [finished]() mutable { finished.succeed(); });
    // The body is checked as it arrives, so an endless answer costs no more than the limit.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply,
        [reply, tooLarge, limit = request.maxBodyBytes](qint64 received, qint64 total) {
            if (!*tooLarge && (received > limit || total > limit)) {
                *tooLarge = true;
                reply->abort();
            }
        });
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer.start(request.timeout);

    co_await finished;
    // From here on only local state is used: the client may have been closed or destroyed.
    timer.stop();
    QNetworkReply* done = cleanup.reply.data();
    if (*timedOut)
        throw TimeoutError("no answer from " + request.url.host().toStdString() + " within " +
                           std::to_string(request.timeout.count()) + " ms");
    if (*tooLarge)
        throw ResponseTooLargeError("the answer from " + request.url.host().toStdString() +
                                    " is larger than " + sizeText(request.maxBodyBytes));
    if (!done || done->error() == QNetworkReply::OperationCanceledError)
        throw ClientClosedError("the connection to Telvora was closed");

    if (done->error() == QNetworkReply::SslHandshakeFailedError)
        throw TlsRefusedError(tlsRefusalText(request.url.host(), *sslErrors, done->errorString()));
    if (done->error() == QNetworkReply::ProxyAuthenticationRequiredError ||
        isProxyUnreachable(done->error()) || isConnectError(done->error())) {
        // Through a proxy, the only connection opened is the one to the proxy.
        const std::optional<std::string> proxy = systemProxyFor(request.url);
        if (done->error() == QNetworkReply::ProxyAuthenticationRequiredError)
            throw ProxyError(ProxyError::Kind::signInRequired, proxy.value_or("of this network"));
        if (proxy || isProxyUnreachable(done->error()))
            throw ProxyError(ProxyError::Kind::refused, proxy.value_or("of this network"));
    }

    const QVariant status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (done->error() != QNetworkReply::NoError &&
        (!status.isValid() || isTransportError(done->error())))
        throw NetworkError(done->errorString().toStdString());
    if (!status.isValid())
        throw NetworkError("no HTTP answer from " + request.url.host().toStdString());

    HttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : done->rawHeaderPairs())
        response.headers.emplace_back(pair.first, pair.second);
    response.body = done->readAll();
    co_return response;
}

} // namespace telvora
