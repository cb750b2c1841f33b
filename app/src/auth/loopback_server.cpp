#include "auth/loopback_server.h"

#include "auth/pkce.h"
#include "common/http_request_parser.h"
#include "common/race.h"
#include "common/timeout_error.h"
#include "common/url_encoding.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace telvora {

namespace {

HttpParseLimits requestLimits() {
    HttpParseLimits limits;
    limits.maxRequestLine = 8192;
    limits.maxHeaderLine = 8192;
    limits.maxHeaderBytes = 16384;
    limits.maxHeaderCount = 64;
    limits.maxBody = 16384;
    return limits;
}

QByteArray responseBytes(int status, const std::string& contentType, const std::string& body) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!contentType.empty())
        headers.emplace_back("Content-Type", contentType);
    headers.emplace_back("Cache-Control", "no-store");
    return QByteArray::fromStdString(httpResponseHead(status, headers, body.size()) + body);
}

// Compares in time that does not depend on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Answers with a status and, when given, an HTML page, then closes the connection.
void answerAndClose(QTcpSocket* socket, int status, const std::string& html = {}) {
    socket->write(responseBytes(status, html.empty() ? "" : "text/html; charset=utf-8", html));
    socket->disconnectFromHost();
}

} // namespace

namespace {

// The page around a headline, an optional grey paragraph and an optional script.
std::string page(const std::string& headline, const std::string& paragraph,
                 const std::string& script) {
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\">\n<title>";
    page += "Telvora Connect";
    page += "</title></head>\n<body style=\"font-family:-apple-system,sans-serif;text-align:center;"
            "padding-top:80px;color:#111827\">\n<h2>";
    page += headline;
    page += "</h2>\n";
    if (!paragraph.empty())
        page += "<p style=\"color:#6B7280\">" + paragraph + "</p>";
    page += "\n";
    page += script;
    page += "\n</body></html>";
    return page;
}

} // namespace

std::string loopbackPage(bool success) {
    if (success)
        return page("You're signed in \u2014 you can close this tab and return to Telvora Connect",
                    "", "<script>setTimeout(function(){window.close();},300);</script>");
    return page("Sign-in did not finish", "Return to Telvora Connect and try again.", "");
}

std::string loopbackMismatchPage() {
    return page("This sign-in link is not the one Telvora Connect is waiting for",
                "Go back to Telvora Connect and choose \u201cOpen browser again\u201d to finish "
                "signing in.",
                "");
}

LoopbackServer::LoopbackServer(std::chrono::milliseconds requestTimeLimit)
    : requestTimeLimit_(requestTimeLimit), state_(pkce::randomUrlSafe(16)) {
    // The browser comes to this machine itself: a proxy in between would only break the redirect.
    server_.setProxy(QNetworkProxy::NoProxy);
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackServer::accept);
}

LoopbackServer::~LoopbackServer() {
    close();
}

std::unique_ptr<LoopbackServer> LoopbackServer::start(std::chrono::milliseconds requestTimeLimit) {
    std::unique_ptr<LoopbackServer> server(new LoopbackServer(requestTimeLimit));
    if (!server->server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("Could not listen for the sign-in redirect: " +
                                 server->server_.errorString().toStdString());
    return server;
}

quint16 LoopbackServer::port() const {
    return server_.serverPort();
}

std::string LoopbackServer::redirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/callback";
}

QCoro::Task<CallbackResult> LoopbackServer::wait(std::chrono::milliseconds timeout) {
    SharedCompletion<CallbackResult> expired;
    // The limit goes with the server: closing it ends the wait at once.
    QTimer::singleShot(timeout, this, [expired]() mutable {
        expired.fail(std::make_exception_ptr(TimeoutError("no sign-in redirect arrived in time")));
    });
    return firstOf(result_, expired);
}

void LoopbackServer::close() {
    closed_ = true;
    // A wait still running ends now rather than at its limit, so that nothing of an ended
    // sign-in stays behind.
    if (!result_.isFinished())
        result_.fail(
            std::make_exception_ptr(std::runtime_error("the sign-in listener was closed")));
    server_.close();
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>())
        socket->abort();
}

void LoopbackServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A connection that does not finish its request in time is answered and dropped.
        QTimer::singleShot(requestTimeLimit_, socket, [socket] {
            if (socket->state() == QAbstractSocket::ConnectedState &&
                socket->property("answered").isNull())
                answerAndClose(socket, 408);
        });
        auto parser = std::make_shared<HttpRequestParser>(requestLimits());
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, parser] {
            const QByteArray bytes = socket->readAll();
            if (!socket->property("answered").isNull())
                return;
            const auto state = parser->feed(std::string_view(bytes.constData(), bytes.size()));
            if (state == HttpRequestParser::State::incomplete)
                return;
            socket->setProperty("answered", true);
            if (state == HttpRequestParser::State::failed) {
                answerAndClose(socket, parser->errorStatus());
                return;
            }
            handle(socket, parser->request());
        });
    }
}

void LoopbackServer::handle(QTcpSocket* socket, const HttpServerRequest& request) {
    if (request.path != "/callback" || result_.isFinished()) {
        answerAndClose(socket, 404);
        return;
    }
    const auto query = formDecode(request.query);
    if (!query) {
        answerAndClose(socket, 400);
        return;
    }
    const auto state = formValue(*query, "state");
    if (!state || !sameSecret(*state, state_)) {
        // Another sign-in's redirect, an old tab or a guess: the browser is told, and the real
        // redirect is still awaited.
        answerAndClose(socket, 400, loopbackMismatchPage());
        return;
    }
    CallbackResult result{formValue(*query, "code"), formValue(*query, "error"),
                          formValue(*query, "error_description")};
    const bool success = result.code && !result.error;
    socket->write(responseBytes(200, "text/html; charset=utf-8", loopbackPage(success)));
    // The page goes out, and its connection closes, before the result is recorded.
    auto record = [this, result]() {
        if (!closed_)
            result_.succeed(result);
    };
    if (socket->state() != QAbstractSocket::ConnectedState) {
        record();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, this, record);
    socket->disconnectFromHost();
}

} // namespace telvora
