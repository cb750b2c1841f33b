/*
 * Runs the sign-in server's side of OAuth over HTTP: discovery, client registration, building the
 * browser address, and the two token grants. Registration, the browser address and both grants
 * first await metadata(), which fetches the endpoints once and then answers from its cache.
 * Registration and the grants post a body and read the answer through oauthJson; a successful
 * status yields the wanted value, and other statuses become an OAuthException through oauthError.
 * Client ids and tokens are returned to the caller, so the cached endpoints are the state kept
 * between calls.
 */
#include "auth/oauth_client.h"

#include "api/qt_http_client.h"

#include <QUrl>

#include <algorithm>

namespace telvora {

namespace {

// Strict parsing makes a malformed address fail instead of letting QUrl repair it. Endpoints named
// by the server are checked here where they are used, not when the metadata is read, so a bad
// registration endpoint does not stop a token refresh.
QUrl endpointUrl(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!isHttpUrl(url))
        throw MalformedUrlError("the sign-in server named a malformed address: " + text);
    return url;
}

} // namespace

// The base class is built before the members, so its text is put together while code and message
// still hold their values; the moves come after.
OAuthException::OAuthException(std::string code, std::string message, std::optional<int> status)
    : std::runtime_error("OAuthException(" + code + "): " + message), code_(std::move(code)),
      message_(std::move(message)), status_(status) {}

// A missing status compares unequal to 401, so an exception raised without one, such as
// "invalid_metadata", does not ask for a new sign-in.
bool OAuthException::needsSignIn() const {
    return code_ == "invalid_grant" || code_ == "invalid_client" || status_ == 401;
}

std::string OAuthException::toString() const {
    return what();
}

AuthServerMetadata AuthServerMetadata::fromJson(const Json& object) {
    AuthServerMetadata metadata;
    const auto authorization = jsonNonEmptyText(object, "authorization_endpoint");
    if (!authorization)
        throw OAuthException("invalid_metadata",
                             "Sign-in server is missing authorization_endpoint");
    const auto token = jsonNonEmptyText(object, "token_endpoint");
    if (!token)
        throw OAuthException("invalid_metadata", "Sign-in server is missing token_endpoint");
    metadata.authorizationEndpoint = *authorization;
    metadata.tokenEndpoint = *token;
    // Left optional because sign-in with an existing client id works without it; registerClient is
    // where its absence becomes an error.
    metadata.registrationEndpoint = jsonText(object, "registration_endpoint");
    return metadata;
}

// The access token is required. An absent or null refresh_token leaves the field empty, and an
// absent or null expires_in keeps the default of 300 seconds, while a value of the wrong type
// throws.
TokenResponse tokenResponseFrom(const Json& body) {
    TokenResponse response;
    const auto access = jsonNonEmptyText(body, "access_token");
    if (!access)
        throw OAuthException("invalid_token_response", "No access token returned");
    response.accessToken = *access;
    if (const Json* refresh = jsonMember(body, "refresh_token"); !isAbsentOrNull(refresh)) {
        if (!refresh->is_string())
            throw ResponseFormatError("refresh_token is not text");
        response.refreshToken = refresh->get<std::string>();
    }
    if (const Json* expires = jsonMember(body, "expires_in"); !isAbsentOrNull(expires)) {
        // Held within int's range: a lifetime of decades is as good as "never", and the
        // expiry instant computed from it stays a time the program can write and read.
        const auto seconds = jsonWholeNumber(*expires);
        if (!seconds)
            throw ResponseFormatError("expires_in is not a number");
        response.expiresIn = *seconds;
    }
    return response;
}

// Just the address is set, so the timeout keeps its default of 30 seconds.
OAuthClientConfig OAuthClientConfig::forEnvironment(AppEnvironment env) {
    return OAuthClientConfig{authBaseUrl(env)};
}

// An undecodable body counts as an empty object so that the HTTP status still decides the outcome:
// a 502 with such a body reaches oauthError and gives code "http_502" and message "Request failed
// (502)".
Json oauthJson(const HttpResponse& response) {
    try {
        return decodeJsonObject(response);
    } catch (const BodyEncodingError&) {
        return Json::object();
    }
}

// Accepts both shapes of error: {"error":"invalid_grant"} gives the code directly, and
// {"error":{"code":"x","message":"y"}} gives code "x" and message "y". A top-level
// error_description takes precedence over the inner message. Description text of the wrong type
// throws ResponseFormatError, which the caller then sees in place of the OAuthException.
OAuthException oauthError(const HttpResponse& response, const Json& body) {
    const std::string status = std::to_string(response.status);
    const Json* error = jsonMember(body, "error");
    std::optional<std::string> code;
    if (error && error->is_string())
        code = shortenedText(error->get_ref<const std::string&>());
    else if (error && error->is_object())
        if (const auto inner = jsonText(*error, "code"))
            code = shortenedText(*inner);

    std::optional<std::string> message;
    if (const Json* description = jsonMember(body, "error_description");
        !isAbsentOrNull(description)) {
        if (!description->is_string())
            throw ResponseFormatError("error_description is not text");
        message = shortenedText(description->get_ref<const std::string&>());
    } else if (error && error->is_object()) {
        if (const Json* inner = jsonMember(*error, "message"); !isAbsentOrNull(inner)) {
            if (!inner->is_string())
                throw ResponseFormatError("the error's message is not text");
            message = shortenedText(inner->get_ref<const std::string&>());
        }
    }
    return OAuthException(code.value_or("http_" + status),
                          message.value_or("Request failed (" + status + ")"), response.status);
}

OAuthClient::OAuthClient(OAuthClientConfig config, std::shared_ptr<HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {}

std::string OAuthClient::registrationBody() {
    Json body = Json::object();
    body["client_name"] = "Telvora Connect";
    // Registered without a port, while the redirect sent later carries the port the system chose
    // for the loopback listener. This relies on the server ignoring the port of loopback
    // redirects, as RFC 8252 asks.
    body["redirect_uris"] = Json::array({"http://127.0.0.1/callback"});
    // No client secret is issued to or sent by the program; the code exchange proves itself with
    // the PKCE verifier instead.
    body["token_endpoint_auth_method"] = "none";
    body["grant_types"] = Json::array({"authorization_code", "refresh_token"});
    body["response_types"] = Json::array({"code"});
    body["software_id"] = "io.telvora.desktop";
    return dumpCompact(body);
}

QCoro::Task<AuthServerMetadata> OAuthClient::metadata() {
    // Keeps the client alive while the coroutine is suspended, even if the caller drops its last
    // reference. It requires the client to be owned by a shared_ptr.
    auto self = shared_from_this();
    if (cached_)
        co_return AuthServerMetadata(*cached_);
    const QUrl url = endpointUrl(config_.baseUrl + "/.well-known/oauth-authorization-server");
    const HttpResponse response = co_await client_->get(url, {}, config_.timeout);
    if (response.status != 200)
        throw OAuthException("discovery_failed",
                             "Could not reach the sign-in server (" +
                                 std::to_string(response.status) + ")",
                             response.status);
    const Json body = parseJson(decodeBodyText(response));
    if (!body.is_object())
        throw ResponseFormatError("the sign-in server's metadata is not a JSON object");
    // Stored after the status and content have passed, so a failed discovery leaves the cache
    // empty and the next call tries again. Callers get copies and hold no reference into the
    // cache.
    cached_ = AuthServerMetadata::fromJson(body);
    co_return AuthServerMetadata(*cached_);
}

QCoro::Task<std::string> OAuthClient::registerClient() {
    auto self = shared_from_this();
    const AuthServerMetadata meta = co_await metadata();
    if (!meta.registrationEndpoint)
        throw OAuthException("invalid_metadata", "Sign-in server is missing registration_endpoint");
    HttpHeaders headers;
    headers.emplace_back(QByteArray("Content-Type"), QByteArray("application/json"));
    const HttpResponse response =
        co_await client_->post(endpointUrl(*meta.registrationEndpoint), std::move(headers),
                               QByteArray::fromStdString(registrationBody()), config_.timeout);
    const Json body = oauthJson(response);
    if (response.status == 201 || response.status == 200) {
        auto clientId = jsonNonEmptyText(body, "client_id");
        if (!clientId)
            throw OAuthException("invalid_registration", "No client_id returned");
        co_return std::move(*clientId);
    }
    throw oauthError(response, body);
}

// The parameters are taken by value because they must outlive the wait for the metadata. The
// endpoint's own query is kept, with this request's values winning: "/authorize?x=1&state=old#f"
// becomes "/authorize?x=1&state=<state>&response_type=code&...#f".
QCoro::Task<std::string> OAuthClient::authorizeUrl(std::string clientId, std::string codeChallenge,
                                                   std::string redirectUri, std::string state) {
    auto self = shared_from_this();
    const AuthServerMetadata meta = co_await metadata();
    const std::string& endpoint = meta.authorizationEndpoint;
    // The address goes to the browser, so it has to be a web address like the others.
    endpointUrl(endpoint);

    std::string fragment;
    std::string rest = endpoint;
    // The fragment is cut off before looking for the query, since a "?" behind "#" belongs to the
    // fragment.
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        fragment = rest.substr(hash);
        rest.erase(hash);
    }
    FormPairs query;
    if (const auto mark = rest.find('?'); mark != std::string::npos) {
        auto own = formDecode(std::string_view(rest).substr(mark + 1));
        if (!own)
            throw MalformedUrlError("the authorization endpoint has a malformed query");
        query = std::move(*own);
        rest.erase(mark);
    }
    const FormPairs ours{{"response_type", "code"},
                         {"client_id", clientId},
                         {"redirect_uri", redirectUri},
                         {"scope", "openid email inbox:read"},
                         {"state", state},
                         {"code_challenge", codeChallenge},
                         {"code_challenge_method", "S256"}};
    for (const auto& [name, value] : ours) {
        // Captured through a reference: not every compiler lets a lambda capture a binding.
        auto same = [&ourName = name](const auto& pair) { return pair.first == ourName; };
        auto first = std::find_if(query.begin(), query.end(), same);
        if (first == query.end()) {
            query.emplace_back(name, value);
            continue;
        }
        // An existing name is overwritten in place and its later duplicates are removed, because
        // OAuth forbids repeated parameters. The iterator is still valid here: the branch that
        // appends to the vector has already continued.
        first->second = value;
        query.erase(std::remove_if(std::next(first), query.end(), same), query.end());
    }
    co_return rest + "?" + formEncode(query) + fragment;
}

QCoro::Task<TokenResponse> OAuthClient::exchangeCode(std::string clientId, std::string code,
                                                     std::string codeVerifier,
                                                     std::string redirectUri) {
    // Not a coroutine itself: the values move into _token's parameter, which lives in that
    // coroutine's frame until the answer arrives.
    return _token({{"grant_type", "authorization_code"},
                   {"code", std::move(code)},
                   {"redirect_uri", std::move(redirectUri)},
                   {"code_verifier", std::move(codeVerifier)},
                   {"client_id", std::move(clientId)}});
}

QCoro::Task<TokenResponse> OAuthClient::refresh(std::string clientId, std::string refreshToken) {
    return _token({{"grant_type", "refresh_token"},
                   {"refresh_token", std::move(refreshToken)},
                   {"client_id", std::move(clientId)}});
}

QCoro::Task<TokenResponse> OAuthClient::_token(FormPairs parameters) {
    auto self = shared_from_this();
    const AuthServerMetadata meta = co_await metadata();
    HttpHeaders headers;
    headers.emplace_back(QByteArray("Content-Type"),
                         QByteArray("application/x-www-form-urlencoded"));
    const HttpResponse response =
        co_await client_->post(endpointUrl(meta.tokenEndpoint), std::move(headers),
                               QByteArray::fromStdString(formEncode(parameters)), config_.timeout);
    const Json body = oauthJson(response);
    // Just 200 counts as success here, unlike registration, which also takes 201.
    if (response.status == 200)
        co_return tokenResponseFrom(body);
    throw oauthError(response, body);
}

} // namespace telvora
