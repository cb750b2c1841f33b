#include "api/qt_http_client.h"

#include "api/tls_policy.h"
#include "common/shared_completion.h"
#include "common/timeout_error.h"

#include <QIODevice>
#include <QNetworkAccessManager>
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

QtHttpClient::QtHttpClient()
    : manager_(std::make_unique<QNetworkAccessManager>()), tls_(clientTlsConfiguration()) {}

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

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(5);
    networkRequest.setSslConfiguration(tls_);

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
