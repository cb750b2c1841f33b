#include "auth/auth_session.h"

#include "api/inbox_api.h"
#include "auth/loopback_server.h"
#include "auth/pkce.h"
#include "common/race.h"
#include "common/timeout_error.h"

namespace telvora {

namespace {

// A step of the sign-in that ends at once, failing with SignInCancelled, when the user cancels;
// the step's own result is then ignored whenever it comes.
template <typename T> QCoro::Task<T> raced(QCoro::Task<T> step, const SharedCompletion<>& cancel) {
    return firstOf(completionOf(std::move(step)),
                   failWhen<T>(cancel, std::make_exception_ptr(SignInCancelled())));
}

void check(const SharedCompletion<>& cancel) {
    if (cancel.isFinished())
        throw SignInCancelled();
}

} // namespace

AuthSession::AuthSession(AppEnvironment env, std::shared_ptr<OAuthClient> oauth,
                         std::shared_ptr<TokenStore> store, Clock clock,
                         std::chrono::milliseconds signInTimeout)
    : env_(env), oauth_(std::move(oauth)), store_(std::move(store)), clock_(std::move(clock)),
      signInTimeout_(signInTimeout) {}

QCoro::Task<void> AuthSession::signIn(OpenUrl openUrl, SharedCompletion<> cancelSignal,
                                      std::function<void(const std::string&)> onAuthorizeUrl) {
    auto self = shared_from_this();
    check(cancelSignal);
    auto clientId = co_await store_->clientId();
    if (!clientId) {
        std::string registered = co_await raced(oauth_->registerClient(), cancelSignal);
        check(cancelSignal);
        co_await store_->saveClientId(registered);
        clientId = std::move(registered);
    }
    check(cancelSignal);

    const std::unique_ptr<LoopbackServer> server = LoopbackServer::start();
    std::exception_ptr failure;
    try {
        co_await _attempt(*server, *clientId, std::move(openUrl), cancelSignal,
                          std::move(onAuthorizeUrl));
    } catch (...) {
        failure = std::current_exception();
    }
    server->close();
    if (!failure)
        co_return;

    // OAuth failures and time-outs become a reason for the user; everything else passes.
    enum class Kind { oauth, timeout, other } kind = Kind::other;
    std::string message;
    bool invalidClient = false;
    try {
        std::rethrow_exception(failure);
    } catch (const OAuthException& e) {
        kind = Kind::oauth;
        message = e.message();
        invalidClient = e.code() == "invalid_client";
    } catch (const TimeoutError&) {
        kind = Kind::timeout;
    } catch (...) {
    }
    switch (kind) {
    case Kind::oauth:
        if (invalidClient)
            co_await _forgetClientAndFail("Sign-in failed: " + message);
        throw SignInRequired("Sign-in failed: " + message);
    case Kind::timeout:
        // A client id that the server no longer honours shows as silence, so the next attempt
        // registers anew.
        co_await _forgetClientAndFail("Sign-in timed out. Try again.");
        break;
    case Kind::other:
        break;
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> AuthSession::_forgetClientAndFail(std::string message) {
    std::optional<std::string> notDeleted;
    try {
        co_await store_->deleteClientId();
    } catch (const std::exception& e) {
        notDeleted = e.what();
    }
    if (notDeleted)
        message += " " + *notDeleted;
    throw SignInRequired(message);
}

QCoro::Task<void> AuthSession::_attempt(LoopbackServer& server, std::string clientId,
                                        OpenUrl openUrl, SharedCompletion<> cancel,
                                        std::function<void(const std::string&)> onAuthorizeUrl) {
    const std::string verifier = pkce::randomUrlSafe();
    const std::string redirectUri = server.redirectUri();

    // The server takes only a redirect that brings this state back.
    const std::string url = co_await raced(
        oauth_->authorizeUrl(clientId, pkce::s256Challenge(verifier), redirectUri, server.state()),
        cancel);
    check(cancel);
    if (onAuthorizeUrl)
        onAuthorizeUrl(url);
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside an if condition.
    const bool opened = co_await raced(openUrl(url), cancel);
    if (!opened)
        throw SignInRequired("Could not open the browser to sign in");

    const CallbackResult result = co_await raced(server.wait(signInTimeout_), cancel);
    if (result.error == "invalid_client" || result.error == "unauthorized_client")
        co_await _forgetClientAndFail("Sign-in failed (" + *result.error + "). Try again.");
    if (result.error == "access_denied")
        throw SignInRequired("Sign-in was declined in the browser.");
    if (!result.error && result.code) {
        const TokenResponse response = co_await raced(
            oauth_->exchangeCode(clientId, *result.code, verifier, redirectUri), cancel);
        check(cancel);
        co_await _save(response, std::nullopt);
        if (cancel.isFinished()) {
            co_await store_->deleteTokens();
            throw SignInCancelled();
        }
        co_return;
    }
    throw SignInRequired(
        result.errorDescription.value_or(result.error.value_or("Sign-in did not finish.")));
}

QCoro::Task<std::string> AuthSession::accessToken() {
    auto self = shared_from_this();
    const auto tokens = co_await store_->tokens();
    if (!tokens)
        throw SignInRequired("Sign in to Telvora");
    if (tokens->isExpired(clock_()))
        co_return co_await forceRefresh();
    co_return std::string(tokens->accessToken);
}

QCoro::Task<std::string> AuthSession::forceRefresh() {
    auto self = shared_from_this();
    // Every caller that comes while a refresh runs waits for that same refresh.
    std::shared_ptr<SharedCompletion<std::string>> flight = refreshing_;
    if (!flight) {
        flight = std::make_shared<SharedCompletion<std::string>>();
        refreshing_ = flight;
        // It may finish, and clear its record, before it returns.
        _runRefresh(flight);
    }
    co_return co_await *flight;
}

QCoro::Task<void> AuthSession::_runRefresh(std::shared_ptr<SharedCompletion<std::string>> flight) {
    auto self = shared_from_this();
    std::optional<std::string> token;
    std::exception_ptr failure;
    try {
        token = co_await _refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before anyone waiting is resumed: a caller that comes once this refresh has
    // finished, even in the same turn of the event loop, starts a new one.
    if (refreshing_ == flight)
        refreshing_.reset();
    if (failure)
        flight->fail(failure);
    else
        flight->succeed(std::move(*token));
}

QCoro::Task<std::string> AuthSession::_refresh() {
    auto self = shared_from_this();
    const auto tokens = co_await store_->tokens();
    const auto clientId = co_await store_->clientId();
    if (!tokens || !tokens->refreshToken || !clientId)
        throw SignInRequired("Sign in to Telvora");

    std::exception_ptr failure;
    bool dead = false;
    bool invalidClient = false;
    TokenResponse response;
    try {
        response = co_await oauth_->refresh(*clientId, *tokens->refreshToken);
    } catch (const OAuthException& e) {
        failure = std::current_exception();
        dead = e.needsSignIn();
        invalidClient = e.code() == "invalid_client";
    }
    if (failure && !dead)
        std::rethrow_exception(failure); // a passing fault: the stored tokens stay for a retry
    if (dead) {
        // The sign-in is over whatever the protected storage does: a delete that fails must not
        // turn it into a passing fault retried for ever. The controller deletes the tokens again
        // when it ends the session, and reports it if that fails too.
        try {
            co_await store_->deleteTokens();
        } catch (const std::exception&) {
        }
        if (invalidClient) {
            try {
                co_await store_->deleteClientId();
            } catch (const std::exception&) {
            }
        }
        throw SignInRequired("Your Telvora sign-in expired. Sign in again.");
    }
    // The server may have replaced the refresh token already: the new tokens are kept even
    // when the storage will not take them now.
    co_await store_->keepTokens(_tokens(response, tokens->refreshToken));
    co_return std::string(response.accessToken);
}

StoredTokens AuthSession::_tokens(const TokenResponse& response,
                                  std::optional<std::string> earlierRefreshToken) const {
    return StoredTokens{response.accessToken,
                        response.refreshToken ? response.refreshToken : earlierRefreshToken,
                        clock_() + std::chrono::seconds(response.expiresIn)};
}

QCoro::Task<void> AuthSession::_save(const TokenResponse& response,
                                     std::optional<std::string> earlierRefreshToken) {
    co_await store_->saveTokens(_tokens(response, std::move(earlierRefreshToken)));
}

QCoro::Task<std::optional<std::string>> AuthSession::userId() {
    auto self = shared_from_this();
    const auto tokens = co_await store_->tokens();
    if (!tokens)
        co_return std::nullopt;
    co_return pkce::jwtSubject(tokens->accessToken);
}

QCoro::Task<bool> AuthSession::hasSession() {
    auto self = shared_from_this();
    co_return (co_await store_->tokens()).has_value();
}

QCoro::Task<void> AuthSession::signOut() {
    auto self = shared_from_this();
    co_await store_->deleteTokens();
}

} // namespace telvora
