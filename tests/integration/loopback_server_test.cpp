/*
 * Runs real LoopbackServer instances and talks to them over plain TCP, checking both what a
 * browser would see and what the sign-in code receives. The tests build a request, send it through
 * exchange(), pick the answer apart with statusOf() and bodyOf(), and then call the server's
 * wait() to learn whether a callback was recorded. The two sides meet in the server's state value:
 * a redirect is accepted when it carries the exact string from state(), and once one is accepted
 * later redirects are turned away. Each test starts its own servers, so no recorded result leaks
 * into another test.
 */
#include "auth/loopback_server.h"
#include "common/shared_completion.h"
#include "common/timeout_error.h"
#include "support/await.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;

// Sends raw bytes like any program on this machine could, and returns everything the server
// answers until it closes the connection.
QCoro::Task<QByteArray> exchange(quint16 port, QByteArray request,
                                 std::function<void()> whileOpen = {}) {
    // The socket and buffer live in the coroutine frame, so the lambdas may refer to them across
    // the co_await. The parameters are taken by value for the same reason: a reference to a
    // caller's temporary could dangle once the coroutine suspends.
    QTcpSocket socket;
    QByteArray received;
    SharedCompletion<> closed;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    // Both this signal and errorOccurred finish the same completion. A refused connection reports
    // just an error, while a close by the server can raise both signals, so a second succeed() has
    // to be harmless.
    QObject::connect(&socket, &QTcpSocket::disconnected, [closed]() mutable { closed.succeed(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred,
                     [closed](QAbstractSocket::SocketError) mutable { closed.succeed(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The connection is not up yet; QTcpSocket buffers the bytes and sends them once it is.
    socket.write(request);
    // The socket is the timer's context object, so the callback is dropped if the exchange ends
    // within the 50ms.
    if (whileOpen)
        QTimer::singleShot(50ms, &socket, whileOpen);
    co_await closed;
    // Collects bytes that are still buffered when the closing signal arrives.
    received += socket.readAll();
    co_return received;
}

// The target goes in unescaped, so callers can send broken escapes on purpose and must encode
// valid values themselves.
QByteArray get(const std::string& target) {
    return QByteArray::fromStdString("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// "HTTP/1.1 " is nine characters long, so "HTTP/1.1 404 ..." yields the three digits at offset 9,
// 404. An empty or foreign answer gives 0, which matches no expected status.
int statusOf(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// Needs an answer with a complete header; the 4 skips the blank line's "\r\n\r\n" itself.
QByteArray bodyOf(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// Both servers are alive at the same time, so their ports have to differ. The redirect address
// must carry the port actually bound, not a requested 0.
TEST(LoopbackServer, ListensOnLoopbackWithAPortOfItsOwn) {
    auto a = LoopbackServer::start();
    auto b = LoopbackServer::start();
    EXPECT_NE(a->port(), 0);
    EXPECT_NE(a->port(), b->port());
    EXPECT_EQ(a->redirectUri(), "http://127.0.0.1:" + std::to_string(a->port()) + "/callback");
}

TEST(LoopbackServer, ListensAndAnswersWhateverProxyTheSystemNames) {
    // An HTTP proxy for everything, as an office's settings may name: the listener ignores it.
    const bool systemProxies = QNetworkProxyFactory::usesSystemConfiguration();
    // Setting an application proxy also switches off Qt's use of the system proxy configuration,
    // which is why that setting was saved first and is put back below. The proxy is global to the
    // process and would otherwise affect later tests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 9));
    std::unique_ptr<LoopbackServer> server;
    EXPECT_NO_THROW(server = LoopbackServer::start());
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(systemProxies);
    // Checked only after the proxy settings are restored, because a failing ASSERT leaves the test
    // at once. The exchange also comes after the restore, so the test's own socket connects
    // directly.
    ASSERT_TRUE(server);
    const QByteArray answer =
        await(exchange(server->port(), get("/callback?code=c&state=" + server->state())), 5s);
    EXPECT_EQ(statusOf(answer), 200);
}

// The redirect arrives before anyone calls wait(), so the server has to keep the result. The code
// is form-decoded on the way: in "c%2F1+2", %2F becomes a slash and the plus a space, giving "c/1
// 2".
TEST(LoopbackServer, AnswersTheRedirectWithTheSuccessPageAndHandsOverItsParameters) {
    auto server = LoopbackServer::start();
    const QByteArray answer =
        await(exchange(server->port(), get("/callback?code=c%2F1+2&state=" + server->state())), 5s);
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_TRUE(answer.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_EQ(bodyOf(answer).toStdString(), loopbackPage(true));
    // The check above only shows that the server sends loopbackPage(true); this one pins the
    // page's text, with the dash written as its UTF-8 bytes.
    EXPECT_EQ(loopbackPage(true),
              "<!doctype html><html><head><meta charset=\"utf-8\">\n<title>Telvora Connect</title>"
              "</head>\n<body style=\"font-family:-apple-system,sans-serif;text-align:center;"
              "padding-top:80px;color:#111827\">\n<h2>You're signed in \xe2\x80\x94 you can close "
              "this tab and return to Telvora Connect</h2>\n\n<script>setTimeout(function(){"
              "window.close();},300);</script>\n</body></html>");

    const CallbackResult result = await(server->wait(5s), 5s);
    EXPECT_EQ(result.code, "c/1 2");
    EXPECT_FALSE(result.error);

    // Only the first redirect counts.
    EXPECT_EQ(
        statusOf(await(
            exchange(server->port(), get("/callback?code=other&state=" + server->state())), 5s)),
        404);
    EXPECT_EQ(await(server->wait(5s), 5s).code, "c/1 2");
}

// An error wins over a code in the same query, so "code=c&error=server_error" gets the failure
// page. The empty query has neither: it gets the same page, but the recorded result holds no
// error.
TEST(LoopbackServer, AnErrorOrAMissingCodeGetsTheFailurePageAndIsStillRecorded) {
    for (const std::string& query :
         std::vector<std::string>{"error=access_denied", "code=c&error=server_error", ""}) {
        // A server takes one redirect, so each query needs a new one.
        auto server = LoopbackServer::start();
        const QByteArray answer = await(
            exchange(server->port(), get("/callback?" + query + "&state=" + server->state())), 5s);
        EXPECT_EQ(statusOf(answer), 200) << query;
        EXPECT_EQ(bodyOf(answer).toStdString(), loopbackPage(false)) << query;
        EXPECT_NE(loopbackPage(false).find("<h2>Sign-in did not finish</h2>\n<p style=\"color:"
                                           "#6B7280\">Return to Telvora Connect and try again."
                                           "</p>\n\n</body></html>"),
                  std::string::npos);
        const CallbackResult result = await(server->wait(5s), 5s);
        EXPECT_EQ(result.error.has_value(), query.find("error") != std::string::npos);
    }
}

struct JunkCase {
    const char* name;
    QByteArray request;
    int status;
};

// All cases go to one server, so each also shows that the requests before it did no lasting harm.
// The path must match exactly, hence 404 for "/callback/". The 413 case announces 999999 bytes but
// sends none, so the answer has to come from the header alone.
TEST(LoopbackServer, OtherRequestsAndJunkGetAnAnswerAndChangeNothing) {
    const JunkCase cases[] = {
        {"root", get("/"), 404},
        {"deeper path", get("/callback/"), 404},
        {"icon", get("/favicon.ico"), 404},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"bare line feeds", "GET /callback?code=x HTTP/1.1\nHost: a\n\n", 400},
        {"absolute target", get("http://127.0.0.1/callback?code=x"), 400},
        {"broken escape", get("/callback?code=%zz"), 400},
        {"folded header", "GET /callback?code=x HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"space before colon", "GET /callback?code=x HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"other version", "GET /callback?code=x HTTP/2.0\r\n\r\n", 505},
        {"huge target", get("/callback?code=" + std::string(10000, 'a')), 414},
        {"huge header",
         "GET /callback?code=x HTTP/1.1\r\nX: " + QByteArray(10000, 'a') + "\r\n\r\n", 431},
        {"many headers",
         "GET /callback?code=x HTTP/1.1\r\n" + QByteArray("X: y\r\n").repeated(100) + "\r\n", 431},
        {"huge body", "POST /callback?code=x HTTP/1.1\r\nContent-Length: 999999\r\n\r\n", 413},
        {"chunked body", "POST /callback?code=x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         501},
        {"two lengths", "POST /callback HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         400},
    };
    auto server = LoopbackServer::start();
    for (const JunkCase& c : cases)
        EXPECT_EQ(statusOf(await(exchange(server->port(), c.request), 5s)), c.status) << c.name;
    // Nothing was recorded, so the wait runs into its limit. That timeout must leave the server
    // usable, as the redirect below shows.
    EXPECT_THROW(await(server->wait(50ms), 5s), TimeoutError);

    // After all that, the real redirect is still taken.
    EXPECT_EQ(statusOf(await(
                  exchange(server->port(), get("/callback?code=x&state=" + server->state())), 5s)),
              200);
    EXPECT_EQ(await(server->wait(5s), 5s).code, "x");
}

// The attempts cover a state that is absent, wrong, empty, one character short and one too long,
// so only a whole match passes. The last one shows that a forged error cannot end the sign-in
// either.
TEST(LoopbackServer, ARedirectWithoutTheSignInsStateIsRefusedAndTheServerKeepsWaiting) {
    auto server = LoopbackServer::start();
    const std::string& state = server->state();
    EXPECT_EQ(state.size(), 22u);
    EXPECT_NE(LoopbackServer::start()->state(), state);
    // A program that found the port tries its luck before the browser comes back.
    const std::vector<std::string> attempts{std::string("code=stolen"),
                                            "code=stolen&state=guess",
                                            "code=stolen&state=",
                                            "code=stolen&state=" + state.substr(1),
                                            "code=stolen&state=" + state + "x",
                                            "error=access_denied&state=guess"};
    for (const std::string& query : attempts) {
        const QByteArray answer = await(exchange(server->port(), get("/callback?" + query)), 5s);
        EXPECT_EQ(statusOf(answer), 400) << query;
        // The browser says which way to go, rather than showing an empty page.
        EXPECT_TRUE(answer.contains("\r\nContent-Type: text/html; charset=utf-8\r\n")) << query;
        EXPECT_EQ(bodyOf(answer).toStdString(), loopbackMismatchPage()) << query;
    }
    EXPECT_NE(loopbackMismatchPage().find("<h2>This sign-in link is not the one Telvora Connect "
                                          "is waiting for</h2>"),
              std::string::npos);
    EXPECT_NE(loopbackMismatchPage().find("Go back to Telvora Connect"), std::string::npos);
    EXPECT_THROW(await(server->wait(50ms), 5s), TimeoutError);

    // The refused attempts must not have used up the single redirect the server accepts.
    const QByteArray answer =
        await(exchange(server->port(), get("/callback?code=real&state=" + state)), 5s);
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_EQ(await(server->wait(5s), 5s).code, "real");
}

TEST(LoopbackServer, ARequestThatNeverEndsIsCutOffAndCloseDropsConnectionsAtOnce) {
    auto server = LoopbackServer::start(200ms);
    // The header's closing blank line is never sent, so the 200ms limit given to start() ends the
    // request with 408.
    const QByteArray slow =
        await(exchange(server->port(), "GET /callback?code=x HTTP/1.1\r\n"), 5s);
    EXPECT_EQ(statusOf(slow), 408);

    // With a limit of 10s, only close() can end this connection within the 2s allowed. It runs
    // 50ms into the exchange, while the request is half sent, and the connection drops without any
    // answer.
    auto patient = LoopbackServer::start(10s);
    LoopbackServer* raw = patient.get();
    const QByteArray dropped =
        await(exchange(patient->port(), "GET /callback?code=x", [raw] { raw->close(); }), 2s);
    EXPECT_TRUE(dropped.isEmpty());
    // Nothing can arrive at a closed server: a wait, new or running, ends at once however long
    // its limit, and leaves nothing of the sign-in behind.
    EXPECT_THROW(await(patient->wait(10s), 5s), std::runtime_error);
    auto closing = LoopbackServer::start(10s);
    LoopbackServer* closingRaw = closing.get();
    // Armed before the wait starts, so close() hits a wait that is already running.
    QTimer::singleShot(50ms, closingRaw, [closingRaw] { closingRaw->close(); });
    EXPECT_THROW(await(closing->wait(10s), 5s), std::runtime_error);
}

} // namespace
} // namespace telvora
