#pragma once

#include "api/token_source.h"
#include "auth/oauth_client.h"
#include "auth/token_store.h"
#include "common/shared_completion.h"
#include "common/timestamp.h"
#include "config/environment.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

class LoopbackServer;
struct CallbackResult;

// The user ended the sign-in; not an error to show.
class SignInCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Sign-in cancelled"; }
};

// Opens an address in the user's browser and answers whether it could.
using OpenUrl = std::function<QCoro::Task<bool>(std::string url)>;

// The signed-in state: the browser sign-in, valid access tokens for the inbox client with one
// refresh in flight at most, the user's id, and signing out. Tokens and the client id live in
// the token store, so they outlive the session.
class AuthSession : public TokenSource, public std::enable_shared_from_this<AuthSession> {
public:
    AuthSession(AppEnvironment env, std::shared_ptr<OAuthClient> oauth,
                std::shared_ptr<TokenStore> store, Clock clock = systemNow,
                std::chrono::milliseconds signInTimeout = std::chrono::seconds(600));

    // Finishes when the tokens are stored; fails with SignInCancelled, SignInRequired or another
    // failure. The redirect server it starts is closed however it ends.
    QCoro::Task<void> signIn(OpenUrl openUrl, SharedCompletion<> cancelSignal,
                             std::function<void(const std::string&)> onAuthorizeUrl);

    QCoro::Task<std::string> accessToken() override;
    QCoro::Task<std::string> forceRefresh() override;
    QCoro::Task<std::optional<std::string>> userId();
    QCoro::Task<bool> hasSession();
    // Forgets the tokens; the client id stays, so the next sign-in skips registration.
    QCoro::Task<void> signOut();

private:
    // Deletes the stored client id and fails with `SignInRequired` of `message`; a delete that
    // fails adds its own words after the message instead of replacing it.
    QCoro::Task<void> _forgetClientAndFail(std::string message);
    QCoro::Task<void> _attempt(LoopbackServer& server, std::string clientId, OpenUrl openUrl,
                               SharedCompletion<> cancel,
                               std::function<void(const std::string&)> onAuthorizeUrl);
    // Runs one refresh for everyone waiting on `flight`; started, never awaited, and never fails.
    QCoro::Task<void> _runRefresh(std::shared_ptr<SharedCompletion<std::string>> flight);
    QCoro::Task<std::string> _refresh();
    StoredTokens _tokens(const TokenResponse& response,
                         std::optional<std::string> earlierRefreshToken) const;
    QCoro::Task<void> _save(const TokenResponse& response,
                            std::optional<std::string> earlierRefreshToken);

    AppEnvironment env_;
    std::shared_ptr<OAuthClient> oauth_;
    std::shared_ptr<TokenStore> store_;
    Clock clock_;
    std::chrono::milliseconds signInTimeout_;
    std::shared_ptr<SharedCompletion<std::string>> refreshing_;
};

} // namespace telvora
