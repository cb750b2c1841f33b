#pragma once

#include "common/shared_completion.h"

#include <QObject>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;

namespace telvora {

struct HttpServerRequest;

// The parameters of the browser's redirect, each decoded, or none when absent; its state was
// the sign-in's own.
struct CallbackResult {
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::string> errorDescription;
};

// A one-shot HTTP server on 127.0.0.1 that receives the browser's redirect after sign-in,
// answers it with a small page and hands its parameters to the session. Only a redirect that
// carries the sign-in's own state counts: any program on this machine can reach the port, and
// one that guessed it must not end the sign-in. Whatever else connects gets a 404 or an error
// answer and changes nothing; requests are bounded in size and time.
class LoopbackServer : public QObject {
public:
    // Listens on a port the system chooses, for a sign-in with a freshly drawn state; throws
    // std::runtime_error when it cannot bind.
    static std::unique_ptr<LoopbackServer>
    start(std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(10));
    ~LoopbackServer() override;

    std::string redirectUri() const;
    quint16 port() const;
    // The state the authorization request must carry; a "/callback" without it gets 400.
    const std::string& state() const { return state_; }

    // The first redirect's parameters; fails with TimeoutError when none came within `timeout`.
    QCoro::Task<CallbackResult> wait(std::chrono::milliseconds timeout);

    // Stops listening and drops every open connection at once.
    void close();

private:
    explicit LoopbackServer(std::chrono::milliseconds requestTimeLimit);
    void accept();
    void handle(QTcpSocket* socket, const HttpServerRequest& request);

    QTcpServer server_;
    std::chrono::milliseconds requestTimeLimit_;
    std::string state_;
    SharedCompletion<CallbackResult> result_;
    bool closed_ = false;
};

// The page that answers the redirect; it says success only for a code without an error.
std::string loopbackPage(bool success);
// The page for a redirect that does not carry the state this server waits for.
std::string loopbackMismatchPage();

} // namespace telvora
