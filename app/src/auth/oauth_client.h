#pragma once

#include "api/http_client.h"
#include "common/json.h"
#include "common/url_encoding.h"
#include "config/environment.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace telvora {

// A failure reported by, or about, the sign-in server.
class OAuthException : public std::runtime_error {
public:
    OAuthException(std::string code, std::string message, std::optional<int> status = {});

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    std::optional<int> status() const { return status_; }

    // The grant or the client is dead: the stored session cannot be refreshed any more.
    bool needsSignIn() const;
    // "OAuthException(<code>): <message>"
    std::string toString() const;

private:
    std::string code_;
    std::string message_;
    std::optional<int> status_;
};

// The endpoints of the sign-in server that the program needs.
struct AuthServerMetadata {
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::optional<std::string> registrationEndpoint;

    static AuthServerMetadata fromJson(const Json& object);
};

// The useful part of a successful token response.
struct TokenResponse {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    std::int64_t expiresIn = 300; // seconds
};

struct OAuthClientConfig {
    std::string baseUrl; // the sign-in server's origin, without a trailing slash
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};

    static OAuthClientConfig forEnvironment(AppEnvironment env);
};

// Talks to the sign-in server as a public native client: discovery (cached for the client's
// life), dynamic registration, the authorization URL and the two token grants. It holds no
// tokens and no client id; the session keeps what it returns.
class OAuthClient : public std::enable_shared_from_this<OAuthClient> {
public:
    OAuthClient(OAuthClientConfig config, std::shared_ptr<HttpClient> client);

    QCoro::Task<AuthServerMetadata> metadata();
    // Registers the program and returns its client id.
    QCoro::Task<std::string> registerClient();
    QCoro::Task<std::string> authorizeUrl(std::string clientId, std::string codeChallenge,
                                          std::string redirectUri, std::string state);
    QCoro::Task<TokenResponse> exchangeCode(std::string clientId, std::string code,
                                            std::string codeVerifier, std::string redirectUri);
    QCoro::Task<TokenResponse> refresh(std::string clientId, std::string refreshToken);

    // The registration body, compact and in this order of members.
    static std::string registrationBody();

private:
    QCoro::Task<TokenResponse> _token(FormPairs parameters);

    OAuthClientConfig config_;
    std::shared_ptr<HttpClient> client_;
    std::optional<AuthServerMetadata> cached_;
};

// The tokens of a successful token answer. Throws OAuthException without an access token, and
// ResponseFormatError when a member has the wrong type.
TokenResponse tokenResponseFrom(const Json& body);

// The body as a JSON object; an empty object when it cannot be decoded or is no object.
Json oauthJson(const HttpResponse& response);

// The exception of an error answer of the sign-in server.
OAuthException oauthError(const HttpResponse& response, const Json& body);

} // namespace telvora
