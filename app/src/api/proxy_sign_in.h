#pragma once

#include "auth/secret_store.h"
#include "common/shared_completion.h"
#include "config/environment.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

// A user name and password for a proxy server.
struct ProxyLogin {
    std::string user;
    std::string password;
    bool operator==(const ProxyLogin&) const = default;
};

// What the program does when a proxy asks for a sign-in: leave it to the system's own sign-in
// of the user, give the answer it holds, or say the proxy refused (which asks the user).
enum class ProxyAnswer { leaveToSystem, giveHeld, refused };
ProxyAnswer proxyAnswerFor(bool systemSignsIn, const ProxyLogin& tried,
                           const std::optional<ProxyLogin>& held);

// Asks the user for a proxy server's sign-in.
class ProxyPrompt {
public:
    virtual ~ProxyPrompt() = default;
    // `proxy` is the server as "host:port"; `refused` says that the last answer was refused.
    // None when the user declines. Never fails.
    virtual QCoro::Task<std::optional<ProxyLogin>> ask(std::string proxy, bool refused) = 0;
};

// The sign-in for the proxy server that asks for one, shared by every connection of the program.
// It asks the user once, keeps the answer in protected storage beside the tokens and gives it
// silently from then on; only when the proxy refuses the answer is the user asked again. The
// answer is held for one proxy at a time, so it never travels to another server.
class ProxySignIn : public QObject, public std::enable_shared_from_this<ProxySignIn> {
    Q_OBJECT
public:
    ProxySignIn(AppEnvironment env, std::shared_ptr<SecretStore> secrets,
                std::shared_ptr<ProxyPrompt> prompt,
                std::chrono::milliseconds askAgainAfterDecline = std::chrono::minutes(5));

    // Reads the stored answer the first time; later calls finish at once. Never fails: storage
    // that cannot be read counts as holding no answer.
    QCoro::Task<void> load();
    bool loaded() const { return loading_ && loading_->isFinished(); }
    // The answer held for `proxy` ("host:port").
    std::optional<ProxyLogin> loginFor(const std::string& proxy) const;
    // The proxy asked for a sign-in and `tried` was refused (none: there was nothing to give).
    // Forgets a refused answer and asks the user, unless a question is open already or the user
    // declined one a short while ago.
    void refused(const std::string& proxy, const std::optional<ProxyLogin>& tried);
    bool asking() const { return asking_; }

    // "telvora_desktop." + environment name + ".proxy_sign_in"
    std::string key() const;

signals:
    // A new answer is held: what the proxy stopped may be tried again now.
    void answered();

private:
    struct Held {
        std::string proxy;
        ProxyLogin login;
    };
    QCoro::Task<void> _ask(std::string proxy, bool refusedBefore);
    QCoro::Task<void> _read();

    AppEnvironment env_;
    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<ProxyPrompt> prompt_;
    std::chrono::milliseconds askAgainAfterDecline_;
    std::optional<SharedCompletion<>> loading_;
    std::optional<Held> held_;
    bool asking_ = false;
    std::optional<std::chrono::steady_clock::time_point> declinedAt_;
};

} // namespace telvora
