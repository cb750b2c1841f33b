/*
 * Plays the Telvora cloud over HTTP for tests and the demo: OAuth sign-in with PKCE, the fax
 * inbox, PDF downloads and control addresses. Requests enter through handle(), which records them,
 * applies a fault planted for the path, and otherwise leaves the answer to route(). Sign-in has a
 * fixed order: registerClient() stores a client, authorize() gives it a code, token() trades the
 * code for tokens, and inbox() accepts the access token. An inbox detail answer then carries the
 * address that download() serves. The state sits in the object's members, which the public methods
 * and the control addresses both change.
 */
#include "cloud_simulator.h"

#include "auth/pkce.h"
#include "common/json.h"
#include "common/url_encoding.h"
#include "fax_pdf.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <algorithm>

namespace telvora::sim {

namespace {

using Clock = std::chrono::system_clock;

// no-store keeps an HTTP cache on the client's side from answering a later poll with an old inbox
// or an old token.
SimResponse json(int status, const Json& body) {
    SimResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = QByteArray::fromStdString(dumpCompact(body));
    return response;
}

SimResponse oauthError(int status, const std::string& code, const std::string& description) {
    Json body = Json::object();
    body["error"] = code;
    body["error_description"] = description;
    return json(status, body);
}

// Here "error" holds the readable sentence itself. oauthError() puts a code there and the sentence
// in "error_description", so a client cannot read the two kinds of answer alike.
SimResponse apiError(int status, const std::string& message) {
    Json body = Json::object();
    body["error"] = message;
    return json(status, body);
}

SimResponse html(int status, const std::string& text) {
    SimResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body =
        QByteArray::fromStdString("<!doctype html><html><body><p>" + text + "</p></body></html>");
    return response;
}

SimResponse redirect(const std::string& location) {
    SimResponse response;
    response.status = 302;
    response.headers.emplace_back("Location", QByteArray::fromStdString(location));
    return response;
}

// substr() cuts at the end of a text shorter than the prefix, so "/do" against "/download/"
// compares unequal instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Form parameters with the rule of the sign-in server: each at most once.
std::optional<FormPairs> uniqueForm(std::string_view text) {
    auto pairs = formDecode(text);
    if (!pairs)
        return std::nullopt;
    std::set<std::string> seen;
    for (const auto& [name, value] : *pairs) {
        // insert() reports false for a name already seen, so "code=a&code=b" is refused as a whole
        // and no later lookup has to choose between two values.
        if (!seen.insert(name).second)
            return std::nullopt;
    }
    return pairs;
}

// QUrl gives an IPv6 host without its brackets, hence the bare "::1". The name "localhost" is not
// accepted.
bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// Loopback redirect addresses match whatever port the client's server got (RFC 8252, 7.3).
bool redirectMatches(const std::string& registered, const std::string& requested) {
    // StrictMode makes a malformed address invalid instead of repairing it, so a repaired form
    // cannot match by accident.
    const QUrl a(QString::fromStdString(registered), QUrl::StrictMode);
    const QUrl b(QString::fromStdString(requested), QUrl::StrictMode);
    if (!a.isValid() || !b.isValid() || a.scheme() != QLatin1String("http") ||
        b.scheme() != QLatin1String("http") || !isLoopbackHost(b.host()))
        return false;
    return a.host() == b.host() && a.path() == b.path() && a.query() == b.query() &&
           !b.hasFragment();
}

// The length and alphabet that PKCE (RFC 7636) sets for a code verifier.
bool isVerifierText(const std::string& verifier) {
    if (verifier.size() < 43 || verifier.size() > 128)
        return false;
    return std::all_of(verifier.begin(), verifier.end(), [](char c) {
        // isalnum() is undefined for negative values, which a plain char above 127 can be; the
        // cast prevents that.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
               c == '~';
    });
}

std::string nowIso() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

} // namespace

// The server's callback holds this object's address and runs handle() for each request, so the
// server must not answer once the object is going away.
CloudSimulator::CloudSimulator(QObject* parent)
    : QObject(parent), server_(std::make_unique<SimHttpServer>(
                           [this](const HttpServerRequest& request) { return handle(request); })) {}

// Closes the server while the members that handle() uses still exist.
CloudSimulator::~CloudSimulator() {
    stop();
}

bool CloudSimulator::start(quint16 port) {
    return server_->listen(port);
}

void CloudSimulator::useTls(const QSslConfiguration& config) {
    server_->useTls(config);
}

void CloudSimulator::stop() {
    server_->close();
}

quint16 CloudSimulator::port() const {
    return server_->port();
}

// Put together afresh on each call from the TLS state and the port, so the answers that contain it
// are right only once the server listens. An address handed out earlier does not follow a later
// change.
std::string CloudSimulator::baseUrl() const {
    return (server_->tls() ? "https://" : "http://") + hostName_ + ":" + std::to_string(port());
}

// Holds for each later authorize request until it is set again. The code and description are sent
// in the error mode alone.
void CloudSimulator::setAuthorizeMode(AuthorizeMode mode, std::string errorCode,
                                      std::string errorDescription) {
    authorizeMode_ = mode;
    authorizeError_ = std::move(errorCode);
    authorizeErrorDescription_ = std::move(errorDescription);
}

// Tokens and codes stay in their maps. Refreshing or redeeming a code then fails with
// invalid_client, while an access token already issued still opens the inbox, since checkBearer()
// does not look at clients.
void CloudSimulator::deleteClients() {
    clients_.clear();
}

// Refresh tokens are left alone, so the next inbox request gets a 401 and the client can recover
// by refreshing.
void CloudSimulator::expireAccessTokens() {
    for (auto& [token, state] : accessTokens_)
        state.expiresAt = Clock::now() - std::chrono::seconds(1);
}

// Both kinds have to go: with a refresh token still valid, the client could fetch a new access
// token and carry on. Tokens issued afterwards by a new sign-in are not affected.
void CloudSimulator::revokeGrants() {
    for (auto& [token, state] : accessTokens_)
        state.revoked = true;
    for (auto& [token, state] : refreshTokens_)
        state.valid = false;
}

// Skips the browser steps. The client has to be stored all the same, because token() refuses a
// refresh from an unknown one; its redirect has no port and so matches whatever port is used.
CloudSimulator::Grant CloudSimulator::grantTokens() {
    const std::string clientId = "tc_" + pkce::randomUrlSafe(12);
    clients_[clientId] = Client{{"http://127.0.0.1/callback"}};
    auto [access, refresh] = issueTokens(clientId);
    return Grant{clientId, access, refresh};
}

// An id given by the caller is not compared with those present. With a duplicate, the detail
// answer and downloadUrlOf() take the fax added first, while markRead() changes both.
std::string CloudSimulator::addFax(FaxSpec spec) {
    if (spec.id.empty())
        spec.id = "fax-" + std::to_string(nextFax_++);
    if (spec.receivedAt.empty())
        spec.receivedAt = nowIso();
    // The page count and size shape the document only when one is made here. With a document
    // supplied, the inbox reports spec.pageCount as given and does not count the pages.
    QByteArray pdf = spec.pdf.isEmpty() ? makeFaxPdf("Fax " + spec.id, spec.pageCount,
                                                     spec.pageWidthPt, spec.pageHeightPt)
                                        : spec.pdf;
    // spec is copied, not moved, because its id is still returned below. The random key becomes
    // the last part of the download address.
    Fax fax{spec, std::move(pdf), pkce::randomUrlSafe(18)};
    faxes_.push_back(std::move(fax));
    return spec.id;
}

// The unread count takes in faxes whose status is "received", so this lowers it for such a fax. An
// unknown id changes nothing.
void CloudSimulator::markRead(const std::string& id) {
    for (Fax& fax : faxes_) {
        if (fax.spec.id == id)
            fax.spec.status = "read";
    }
}

// Fax answers show the new user id at once, while tokens already issued keep the old one in their
// payload and stay valid, since they are looked up whole.
void CloudSimulator::setAccount(std::string userId, std::string email,
                                std::vector<std::string> numbers) {
    userId_ = std::move(userId);
    email_ = std::move(email);
    numbers_ = std::move(numbers);
}

// Faults for one path form a queue and the front one is used until its times run out. One with
// times of zero or less does not run out, so those behind it wait until the faults are cleared.
void CloudSimulator::injectFault(std::string path, Fault fault) {
    faults_[std::move(path)].push_back(std::move(fault));
}

// Answers for request paths, which handle() counts, and for step names such as "register" or
// "refresh_grant", which the handlers count. Something that never happened gives 0.
int CloudSimulator::count(const std::string& what) const {
    const auto it = counts_.find(what);
    return it == counts_.end() ? 0 : it->second;
}

// Empty for an unknown id. A fax whose file is not stored still has an address, but download()
// answers it with 404.
std::string CloudSimulator::downloadUrlOf(const std::string& faxId) const {
    for (const Fax& fax : faxes_) {
        if (fax.spec.id == faxId)
            return baseUrl() + "/download/" + fax.downloadKey;
    }
    return {};
}

SimResponse CloudSimulator::handle(const HttpServerRequest& request) {
    // Recorded and counted before faults are considered, so a request that gets a planted failure
    // shows up in the log and the counts too.
    requests_.push_back(request);
    bump(request.path);
    if (observer_)
        observer_(requests_.back());

    auto found = faults_.find(request.path);
    if (found != faults_.end() && !found->second.empty()) {
        // A copy, since the entry in the queue may be erased on the next line while its settings
        // are still needed.
        Fault fault = found->second.front();
        // With times 3 the count goes 2, 1, 0 and the entry is erased during the third request,
        // which still gets the fault; the fourth does not. At -1 the first condition fails, so
        // nothing is counted down.
        if (fault.times > 0 && --found->second.front().times == 0)
            found->second.erase(found->second.begin());
        SimResponse response;
        // A fault with a status replaces the answer and the handler does not run, so a code is not
        // spent and no refresh token is rotated.
        if (fault.status) {
            response.status = *fault.status;
            response.body = fault.body;
            if (!fault.contentType.isEmpty())
                response.headers.emplace_back("Content-Type", fault.contentType);
            for (const auto& header : fault.headers)
                response.headers.push_back(header);
        } else {
            // Without a status the real handler runs with all its effects, and only the delivery
            // is disturbed. A dropped token answer has therefore already spent its code or rotated
            // the refresh token, though the client never receives the new ones.
            response = route(request);
        }
        response.delay = fault.delay;
        response.drop = fault.drop;
        if (fault.cutAfter)
            response.cutAfter = fault.cutAfter;
        response.trickle = fault.trickle;
        return response;
    }
    return route(request);
}

SimResponse CloudSimulator::route(const HttpServerRequest& request) {
    const std::string& path = request.path;
    if (path == "/.well-known/oauth-authorization-server")
        return request.method == "GET" ? metadata() : apiError(405, "Method not allowed");
    if (path == "/oauth/register")
        return registerClient(request);
    if (path == "/oauth/authorize")
        return authorize(request);
    if (path == "/oauth/token")
        return token(request);
    // "/download/" has 10 characters, so "/download/abc" leaves the key "abc".
    if (startsWith(path, "/download/"))
        return download(path.substr(10), request);
    if (startsWith(path, "/v1/inbox"))
        return inbox(request);
    if (startsWith(path, "/_control/"))
        return control(request);
    return apiError(404, "Not found");
}

// Clients find the other endpoints through this answer, so what it advertises has to stay in step
// with what the handlers enforce: S256 in authorize(), "none" in registerClient() and token().
SimResponse CloudSimulator::metadata() {
    const std::string base = baseUrl();
    Json body = Json::object();
    body["issuer"] = base;
    body["authorization_endpoint"] = base + "/oauth/authorize";
    body["token_endpoint"] = base + "/oauth/token";
    body["registration_endpoint"] = base + "/oauth/register";
    body["response_types_supported"] = Json::array({"code"});
    body["grant_types_supported"] = Json::array({"authorization_code", "refresh_token"});
    body["code_challenge_methods_supported"] = Json::array({"S256"});
    body["token_endpoint_auth_methods_supported"] = Json::array({"none"});
    body["scopes_supported"] = Json::array({"openid", "email", "inbox:read"});
    return json(200, body);
}

SimResponse CloudSimulator::registerClient(const HttpServerRequest& request) {
    if (request.method != "POST")
        return apiError(405, "Method not allowed");
    bump("register");
    // Kept before any check, so a test can look at a registration that was refused.
    lastRegistration_ = QByteArray::fromStdString(request.body);
    const auto type = request.header("content-type");
    // The semicolon lets parameters such as "; charset=utf-8" through but keeps out longer types
    // such as "application/json-patch+json".
    if (!type || (*type != "application/json" && !startsWith(*type, "application/json;")))
        return oauthError(400, "invalid_client_metadata", "Content-Type must be application/json");
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonSyntaxError&) {
        return oauthError(400, "invalid_client_metadata", "Body is not JSON");
    }
    if (!body.is_object())
        return oauthError(400, "invalid_client_metadata", "Body is not a JSON object");
    const auto uris = body.find("redirect_uris");
    if (uris == body.end() || !uris->is_array() || uris->empty())
        return oauthError(400, "invalid_redirect_uri", "redirect_uris is required");
    Client client;
    for (const Json& uri : *uris) {
        // Compared with itself, an address passes if it is valid, uses http, names a loopback host
        // and has no fragment. One bad entry refuses the whole registration.
        if (!uri.is_string() || !redirectMatches(uri.get<std::string>(), uri.get<std::string>()))
            return oauthError(400, "invalid_redirect_uri", "Only loopback http redirects");
        client.redirectUris.push_back(uri.get<std::string>());
    }
    if (body.value("token_endpoint_auth_method", "") != "none")
        return oauthError(400, "invalid_client_metadata", "Public clients authenticate with none");
    // Other grant types in the list are accepted and echoed back. token() issues a refresh token
    // whether or not "refresh_token" was asked for here.
    const auto grants = body.find("grant_types");
    if (grants == body.end() || !grants->is_array() ||
        std::find(grants->begin(), grants->end(), Json("authorization_code")) == grants->end())
        return oauthError(400, "invalid_client_metadata", "authorization_code is required");
    // A request that leaves response_types out is compared as an empty array and refused, so the
    // client has to send it.
    if (body.value("response_types", Json::array()) != Json::array({"code"}))
        return oauthError(400, "invalid_client_metadata", "response_types must be [code]");

    const std::string clientId = "tc_" + pkce::randomUrlSafe(12);
    // Stored only after the last check, so a refused registration leaves no client behind.
    clients_[clientId] = client;
    Json answer = Json::object();
    answer["client_id"] = clientId;
    answer["client_id_issued_at"] = QDateTime::currentSecsSinceEpoch();
    answer["client_name"] = body.value("client_name", "");
    answer["redirect_uris"] = *uris;
    answer["grant_types"] = *grants;
    answer["response_types"] = Json::array({"code"});
    answer["token_endpoint_auth_method"] = "none";
    return json(201, answer);
}

SimResponse CloudSimulator::authorize(const HttpServerRequest& request) {
    if (request.method != "GET")
        return apiError(405, "Method not allowed");
    bump("authorize");
    const auto query = uniqueForm(request.query);
    if (!query)
        return html(400, "The sign-in request is malformed.");
    // A missing parameter becomes an empty text, which no registered client or redirect matches,
    // so it ends in one of the two pages below.
    const std::string clientId = formValue(*query, "client_id").value_or("");
    const std::string redirectUri = formValue(*query, "redirect_uri").value_or("");
    const auto client = clients_.find(clientId);
    // Without a known client and a registered redirect the browser is never sent anywhere.
    if (client == clients_.end())
        return html(400, "Unknown client.");
    const bool registered =
        std::any_of(client->second.redirectUris.begin(), client->second.redirectUris.end(),
                    [&](const std::string& uri) { return redirectMatches(uri, redirectUri); });
    if (!registered)
        return html(400, "The redirect address is not registered.");

    const auto state = formValue(*query, "state");
    // Returns the client's own state with an error, as in "?error=access_denied&state=abc", so the
    // client can tie the refusal to its request. Without a state in the request none is added.
    auto back = [&](FormPairs params) {
        if (state)
            params.emplace_back("state", *state);
        return redirect(redirectUri + "?" + formEncode(params));
    };
    // The mode is looked at before the response type and PKCE, so deny and error answer even a
    // request that lacks them. With ignore the browser gets a page and no redirect, which leaves
    // the client waiting.
    switch (authorizeMode_) {
    case AuthorizeMode::ignore:
        return html(200, "Sign in to Telvora.");
    case AuthorizeMode::deny:
        return back({{"error", "access_denied"}});
    case AuthorizeMode::error: {
        FormPairs params{{"error", authorizeError_}};
        if (!authorizeErrorDescription_.empty())
            params.emplace_back("error_description", authorizeErrorDescription_);
        return back(params);
    }
    case AuthorizeMode::approve:
    case AuthorizeMode::wrongState:
        // Both go through the checks below and differ only in the state sent back at the end.
        break;
    }
    if (formValue(*query, "response_type") != "code")
        return back({{"error", "unsupported_response_type"}});
    const auto challenge = formValue(*query, "code_challenge");
    // An S256 challenge is a SHA-256 hash in base64url without padding: 256 bits at 6 per
    // character make 43 characters.
    if (formValue(*query, "code_challenge_method") != "S256" || !challenge ||
        challenge->size() != 43)
        return back(
            {{"error", "invalid_request"}, {"error_description", "PKCE with S256 is required"}});
    const std::string code = pkce::randomUrlSafe(24);
    // Ties the code to the client, the redirect as requested, port included, and the challenge.
    // token() compares all three before it issues anything.
    codes_[code] = PendingCode{clientId, redirectUri, *challenge, false};
    FormPairs params{{"code", code}};
    // The code is genuine, so only the client's own comparison of the state can stop this sign-in.
    // The wrong state is sent even if the request had none.
    if (authorizeMode_ == AuthorizeMode::wrongState)
        params.emplace_back("state", "not-the-state-you-sent");
    else if (state)
        params.emplace_back("state", *state);
    return redirect(redirectUri + "?" + formEncode(params));
}

SimResponse CloudSimulator::token(const HttpServerRequest& request) {
    if (request.method != "POST")
        return apiError(405, "Method not allowed");
    const auto type = request.header("content-type");
    if (!type || !startsWith(*type, "application/x-www-form-urlencoded"))
        return oauthError(400, "invalid_request", "The token request must be a form");
    if (request.header("authorization"))
        return oauthError(400, "invalid_request", "Public clients send no client authentication");
    const auto form = uniqueForm(request.body);
    if (!form)
        return oauthError(400, "invalid_request", "Malformed or repeated parameters");
    const std::string grantType = formValue(*form, "grant_type").value_or("");
    const std::string clientId = formValue(*form, "client_id").value_or("");

    if (grantType == "authorization_code") {
        bump("code_grant");
        if (!clients_.count(clientId))
            return oauthError(401, "invalid_client", "Unknown client");
        const auto code = codes_.find(formValue(*form, "code").value_or(""));
        // An unknown code, a used one and another client's get the same answer, so the client
        // learns only that it has to sign in again.
        if (code == codes_.end() || code->second.used || code->second.clientId != clientId)
            return oauthError(400, "invalid_grant", "The code is invalid or was used");
        // Marked before the remaining checks, so a try with a wrong redirect or verifier uses the
        // code up, and repeating it with the right ones still fails.
        code->second.used = true;
        // An exact comparison this time: a code requested for port 5000 is refused with port 5001.
        // A missing redirect_uri differs as well.
        if (formValue(*form, "redirect_uri") != code->second.redirectUri)
            return oauthError(400, "invalid_grant", "redirect_uri differs from the request");
        const std::string verifier = formValue(*form, "code_verifier").value_or("");
        // Hashes the verifier in the same way the client did for authorize(). Equal results show
        // that the caller is the one that began the sign-in.
        if (!isVerifierText(verifier) || pkce::s256Challenge(verifier) != code->second.challenge)
            return oauthError(400, "invalid_grant", "PKCE verification failed");
    } else if (grantType == "refresh_token") {
        bump("refresh_grant");
        if (!clients_.count(clientId))
            return oauthError(401, "invalid_client", "Unknown client");
        const auto refresh = refreshTokens_.find(formValue(*form, "refresh_token").value_or(""));
        if (refresh == refreshTokens_.end() || !refresh->second.valid ||
            refresh->second.clientId != clientId)
            return oauthError(400, "invalid_grant", "The refresh token is invalid");
        // The old entry stays in the map as invalid, so using it again gives invalid_grant. With
        // rotation off it remains valid and can be used repeatedly.
        if (rotateRefreshTokens_)
            refresh->second.valid = false;
        auto [access, fresh] = issueTokens(clientId);
        Json body = Json::object();
        body["access_token"] = access;
        body["token_type"] = "Bearer";
        body["expires_in"] = tokenLifetime_.count();
        // issueTokens() makes a refresh token in either case. Without rotation the new one is
        // erased and left out of the answer, so the client goes on with the one it has.
        if (rotateRefreshTokens_)
            body["refresh_token"] = fresh;
        else
            refreshTokens_.erase(fresh);
        return json(200, body);
    } else {
        return oauthError(400, "unsupported_grant_type", "Unsupported grant_type");
    }

    // Only a code grant that passed its checks gets here; a refresh has already returned its own
    // answer.
    auto [access, refresh] = issueTokens(clientId);
    Json body = Json::object();
    body["access_token"] = access;
    body["token_type"] = "Bearer";
    body["expires_in"] = tokenLifetime_.count();
    body["refresh_token"] = refresh;
    body["scope"] = "openid email inbox:read";
    return json(200, body);
}

std::pair<std::string, std::string> CloudSimulator::issueTokens(const std::string& clientId) {
    const std::string access = makeJwt();
    // This time decides when the token expires, not the one inside the token, which is why
    // expireAccessTokens() works without issuing new tokens.
    accessTokens_[access] = AccessToken{Clock::now() + tokenLifetime_, false};
    const std::string refresh = pkce::randomUrlSafe(32);
    refreshTokens_[refresh] = RefreshToken{clientId, true};
    return {access, refresh};
}

std::string CloudSimulator::makeJwt() {
    Json header = Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    const auto now = QDateTime::currentSecsSinceEpoch();
    Json payload = Json::object();
    payload["sub"] = userId_;
    payload["iat"] = now;
    payload["exp"] = now + tokenLifetime_.count();
    // Two tokens made in the same second for the same user would otherwise be equal and share one
    // entry in accessTokens_.
    payload["jti"] = pkce::randomUrlSafe(12);
    const std::string signingInput = pkce::_b64url(QByteArray::fromStdString(dumpCompact(header))) +
                                     '.' +
                                     pkce::_b64url(QByteArray::fromStdString(dumpCompact(payload)));
    // Gives the token the usual three-part form, header.payload.signature. The simulator does not
    // verify the signature itself: checkBearer() looks the whole token up in its map.
    const QByteArray signature =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(signingInput),
                                         "telvora-cloud-simulator", QCryptographicHash::Sha256);
    return signingInput + '.' + pkce::_b64url(signature);
}

// Returns the refusal to send, or nothing when the request may go on.
std::optional<SimResponse> CloudSimulator::checkBearer(const HttpServerRequest& request) {
    const std::string header = request.header("authorization").value_or("");
    // "Bearer " takes 7 characters and at least one must follow, hence 8. The scheme is compared
    // without regard to case, the token exactly.
    if (header.size() < 8 || QByteArray::fromStdString(header.substr(0, 7)).toLower() != "bearer ")
        return apiError(401, "Authentication required");
    const auto token = accessTokens_.find(header.substr(7));
    if (token == accessTokens_.end())
        return apiError(401, "Invalid access token");
    // Tested before expiry, so a token that is both revoked and expired gives 403 with
    // token_revoked, which asks for a new sign-in, and not the 401 of a token that merely expired.
    if (token->second.revoked) {
        Json body = Json::object();
        body["code"] = "token_revoked";
        body["error"] = "Your access to Telvora was revoked. Sign in again.";
        return json(403, body);
    }
    if (token->second.expiresAt <= Clock::now())
        return apiError(401, "Access token expired");
    return std::nullopt;
}

Json CloudSimulator::faxJson(const Fax& fax) const {
    Json object = Json::object();
    object["id"] = fax.spec.id;
    object["status"] = fax.spec.status;
    object["receivedAt"] = fax.spec.receivedAt;
    object["pageCount"] = fax.spec.pageCount;
    // A fax whose file is not stored is still listed, with null here, and its download gives 404.
    object["s3Key"] = fax.spec.stored ? Json("faxes/" + fax.spec.id + ".pdf") : Json(nullptr);
    object["userId"] = userId_;
    object["fromNumber"] = fax.spec.fromNumber;
    return object;
}

SimResponse CloudSimulator::inbox(const HttpServerRequest& request) {
    if (request.method != "GET")
        return apiError(405, "Method not allowed");
    // Comes before the path is examined, so an unknown fax without a valid token is answered with
    // the refusal and not with 404.
    if (auto refused = checkBearer(request))
        return *refused;
    const std::string& path = request.path;
    if (path == "/v1/inbox") {
        const auto query = formDecode(request.query);
        const std::string limitText = query ? formValue(*query, "limit").value_or("") : "";
        // 0 stands for a missing or malformed limit and falls to the range check. At most four
        // digits reach stoi(), so it cannot overflow: "0500" gives 500, while "501", "-5" and
        // "10000" are refused.
        int limit = 0;
        if (!limitText.empty() && limitText.size() <= 4 &&
            std::all_of(limitText.begin(), limitText.end(), ::isdigit))
            limit = std::stoi(limitText);
        if (limit < 1 || limit > 500)
            return apiError(400, "limit must be a whole number from 1 to 500");
        Json data = Json::array();
        // Newest first by the order of adding; receivedAt is not compared. limit-- tests the old
        // value, so a limit of 2 gives at most two faxes.
        for (auto it = faxes_.rbegin(); it != faxes_.rend() && limit-- > 0; ++it)
            data.push_back(faxJson(*it));
        Json body = Json::object();
        body["data"] = data;
        return json(200, body);
    }
    if (path == "/v1/inbox/unread") {
        const auto unread = std::count_if(faxes_.begin(), faxes_.end(), [](const Fax& fax) {
            return fax.spec.status == "received";
        });
        Json body = Json::object();
        body["data"] = Json::object({{"unread", unread}});
        return json(200, body);
    }
    if (path == "/v1/inbox/numbers") {
        Json data = Json::array();
        for (const std::string& number : numbers_)
            data.push_back(Json::object({{"number", number}}));
        Json body = Json::object();
        body["data"] = data;
        body["account"] = Json::object({{"email", email_}});
        return json(200, body);
    }
    // "/v1/inbox/<id>": the id is one path segment, percent-encoded.
    const std::string encoded = path.substr(std::string("/v1/inbox/").size());
    const QByteArray raw = QByteArray::fromStdString(encoded);
    // Any path that gets here is longer than "/v1/inbox", so the substr() above cannot throw. The
    // slash is looked for before decoding, so an id holding one can still be asked for as "a%2Fb".
    if (encoded.empty() || encoded.find('/') != std::string::npos)
        return apiError(404, "Not found");
    const std::string id = QByteArray::fromPercentEncoding(raw).toStdString();
    for (const Fax& fax : faxes_) {
        if (fax.spec.id == id) {
            Json data = faxJson(fax);
            // Added in the detail answer alone; the list leaves it out, so a client has to ask for
            // each fax before downloading it.
            data["downloadUrl"] = baseUrl() + "/download/" + fax.downloadKey;
            Json body = Json::object();
            body["data"] = data;
            return json(200, body);
        }
    }
    return apiError(404, "Fax not found");
}

SimResponse CloudSimulator::download(const std::string& key, const HttpServerRequest& request) {
    if (request.method != "GET")
        return apiError(405, "Method not allowed");
    // Like a storage service's signed address: the address is the credential, a second one is
    // refused.
    if (request.header("authorization"))
        return html(400, "Only one authentication mechanism is allowed.");
    for (const Fax& fax : faxes_) {
        // A file that is not stored looks the same as an unknown key. No token is asked for, so
        // expiring or revoking tokens does not stop a download, and a download does not mark the
        // fax as read.
        if (fax.downloadKey == key && fax.spec.stored) {
            SimResponse response;
            response.headers.emplace_back("Content-Type", "application/pdf");
            response.body = fax.pdf;
            return response;
        }
    }
    return html(404, "No such file.");
}

SimResponse CloudSimulator::control(const HttpServerRequest& request) {
    // The demo drives the simulator from outside the process through these.
    const std::string& path = request.path;
    if (request.method != "POST")
        return apiError(405, "Method not allowed");
    // An empty body counts as an empty object, so commands without settings, such as expire, can
    // be sent with none.
    Json body = Json::object();
    if (!request.body.empty()) {
        try {
            body = parseJson(request.body);
        } catch (const JsonSyntaxError&) {
            return apiError(400, "Body is not JSON");
        }
    }
    if (!body.is_object())
        return apiError(400, "Body is not a JSON object");
    if (path == "/_control/faxes") {
        FaxSpec spec;
        // An id or receivedAt left out stays empty here and is filled in by addFax().
        spec.id = body.value("id", "");
        spec.status = body.value("status", spec.status);
        spec.receivedAt = body.value("receivedAt", "");
        spec.fromNumber = body.value("fromNumber", spec.fromNumber);
        spec.pageCount = body.value("pageCount", 1);
        spec.pageWidthPt = body.value("pageWidthPt", spec.pageWidthPt);
        spec.pageHeightPt = body.value("pageHeightPt", spec.pageHeightPt);
        spec.stored = body.value("stored", true);
        // The demo brings documents of its own, sent whole as base64.
        if (body.contains("pdf")) {
            if (!body["pdf"].is_string())
                return apiError(400, "pdf must be a PDF document in base64");
            // By default Qt skips characters that are not base64 and decodes the rest. The abort
            // flag turns a damaged text into an error instead.
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromStdString(body["pdf"].get<std::string>()),
                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || !decoded.decoded.startsWith("%PDF-"))
                return apiError(400, "pdf must be a PDF document in base64");
            spec.pdf = decoded.decoded;
        }
        const std::string id = addFax(spec);
        // A download that fails a few times before it works, as a storage service that is slow
        // to hold a fresh file.
        const int failures = body.value("failDownloads", 0);
        // Planted after addFax(), since the download key does not exist earlier. Faults are kept
        // by path, so the base address is cut off. With failDownloads 2, two requests get 503 and
        // the third gets the file.
        if (failures > 0) {
            Fault fault;
            fault.status = 503;
            fault.body = "Service Unavailable";
            fault.contentType = "text/plain";
            fault.times = failures;
            injectFault(downloadUrlOf(id).substr(baseUrl().size()), fault);
        }
        return json(201, Json::object({{"id", id}}));
    }
    if (path == "/_control/read") {
        markRead(body.value("id", ""));
        return json(200, Json::object());
    }
    if (path == "/_control/expire") {
        expireAccessTokens();
        return json(200, Json::object());
    }
    if (path == "/_control/revoke") {
        revokeGrants();
        return json(200, Json::object());
    }
    if (path == "/_control/authorize") {
        const std::string mode = body.value("mode", "approve");
        // The wrongState mode has no name here and can be set only through setAuthorizeMode().
        const std::map<std::string, AuthorizeMode> modes{{"approve", AuthorizeMode::approve},
                                                         {"deny", AuthorizeMode::deny},
                                                         {"error", AuthorizeMode::error},
                                                         {"ignore", AuthorizeMode::ignore}};
        const auto it = modes.find(mode);
        if (it == modes.end())
            return apiError(400, "Unknown mode");
        // Code and description are replaced on each call, so those of an earlier error mode do not
        // linger.
        setAuthorizeMode(it->second, body.value("error", ""), body.value("description", ""));
        return json(200, Json::object());
    }
    if (path == "/_control/faults") {
        Fault fault;
        // Without a whole-number status the fault keeps none, and handle() then sends the real
        // answer with the delay, drop, cut or trickle set below.
        if (body.contains("status") && body["status"].is_number_integer())
            fault.status = body["status"].get<int>();
        fault.body = QByteArray::fromStdString(body.value("body", ""));
        fault.contentType = QByteArray::fromStdString(body.value("contentType", ""));
        fault.delay = std::chrono::milliseconds(body.value("delayMs", 0));
        fault.drop = body.value("drop", false);
        if (body.contains("cutAfter") && body["cutAfter"].is_number_integer())
            fault.cutAfter = body["cutAfter"].get<qsizetype>();
        // Either setting alone turns the trickle on, and the other keeps its default.
        if (body.contains("trickleBytes") || body.contains("trickleEveryMs")) {
            Trickle trickle;
            trickle.bytes = body.value("trickleBytes", trickle.bytes);
            trickle.every = std::chrono::milliseconds(
                body.value("trickleEveryMs", static_cast<int>(trickle.every.count())));
            fault.trickle = trickle;
        }
        // Left out, the fault stays until the faults are cleared.
        fault.times = body.value("times", -1);
        // A fax's download address is the simulator's secret; a test names the fax instead.
        std::string faultPath = body.value("path", "");
        // Takes precedence over "path" when both are given. An unknown fax is refused, so a test
        // does not go on with a fault that could never match.
        if (body.contains("downloadOf") && body["downloadOf"].is_string()) {
            const std::string url = downloadUrlOf(body["downloadOf"].get<std::string>());
            if (url.empty())
                return apiError(404, "No such fax");
            faultPath = url.substr(baseUrl().size());
        }
        injectFault(faultPath, fault);
        return json(200, Json::object());
    }
    if (path == "/_control/clear-faults") {
        clearFaults();
        return json(200, Json::object());
    }
    return apiError(404, "Not found");
}

} // namespace telvora::sim
