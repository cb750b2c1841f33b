#include "api/qt_http_client.h"

#include "common/shared_completion.h"
#include "common/timeout_error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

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

} // namespace

bool isHttpUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QtHttpClient::QtHttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {}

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

    QNetworkReply* reply =
        manager_->sendCustomRequest(networkRequest, request.method, request.body);
    ReplyCleanup cleanup{reply};

    SharedCompletion<> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [finished]() mutable { finished.succeed(); });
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
    if (!done || done->error() == QNetworkReply::OperationCanceledError)
        throw ClientClosedError("the connection to Telvora was closed");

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
