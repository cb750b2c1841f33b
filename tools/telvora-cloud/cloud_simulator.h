#pragma once

#include "common/http_request_parser.h"
#include "common/json.h"
#include "sim_http_server.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telvora::sim {

// A fax as a test or the demo puts it into the simulated inbox.
struct FaxSpec {
    std::string id; // generated when empty
    std::string status = "received";
    std::string receivedAt; // ISO 8601; now when empty
    std::string fromNumber = "+15551230000";
    int pageCount = 1;
    double pageWidthPt = 612; // US Letter
    double pageHeightPt = 792;
    bool stored = true; // the service holds its PDF
    QByteArray pdf;     // the document to serve; a generated one when empty
};

// What the simulated browser's sign-in page does with an authorization request.
enum class AuthorizeMode {
    approve,    // redirect with a code and the request's state
    deny,       // redirect with error=access_denied
    error,      // redirect with the configured error code and description
    ignore,     // show a page and never redirect, like a user who walked away
    wrongState, // approve, but hand back a state the client never drew
};

// A fault for every request to one path, in place of (or before) the normal answer.
struct Fault {
    std::optional<int> status; // answer with this status and `body` instead
    QByteArray body;
    QByteArray contentType;                                 // sent as is, charset included
    std::vector<std::pair<QByteArray, QByteArray>> headers; // further headers of the answer
    std::chrono::milliseconds delay{0};
    bool drop = false;                 // close the connection without answering
    std::optional<qsizetype> cutAfter; // answer normally but cut the body after this many bytes
    int times = -1;                    // how many requests it affects; -1 for all
    std::optional<Trickle> trickle;    // send the answer this slowly
};

// The cloud the program talks to, on 127.0.0.1: the sign-in server (metadata, registration,
// authorization, tokens with PKCE) and the inbox service with its PDF downloads. It checks what
// the real service checks, so a client fault shows as a failure.
class CloudSimulator : public QObject {
public:
    explicit CloudSimulator(QObject* parent = nullptr);
    ~CloudSimulator() override;

    bool start(quint16 port = 0);
    // Serves HTTPS instead, with these settings (serverTlsConfiguration); before `start`.
    void useTls(const QSslConfiguration& config);
    void stop();
    quint16 port() const;
    // "http://127.0.0.1:<port>", https once it uses TLS, with the host name set below.
    std::string baseUrl() const;
    // The name its own addresses carry (metadata, download links) in place of 127.0.0.1: a name
    // that only a test's proxy resolves proves that every request went through the proxy.
    void setHostName(std::string name) { hostName_ = std::move(name); }

    // Sign-in server.
    void setAuthorizeMode(AuthorizeMode mode, std::string errorCode = {},
                          std::string errorDescription = {});
    void setAccessTokenLifetime(std::chrono::seconds lifetime) { tokenLifetime_ = lifetime; }
    void setRotateRefreshTokens(bool rotate) { rotateRefreshTokens_ = rotate; }
    void deleteClients(); // every registered client id becomes unknown
    void expireAccessTokens();
    void revokeGrants(); // access and refresh tokens: the user withdrew the program's access

    // Registers a client and grants it tokens without a browser, for tests of the inbox client.
    struct Grant {
        std::string clientId;
        std::string accessToken;
        std::string refreshToken;
    };
    Grant grantTokens();

    // Inbox service.
    std::string addFax(FaxSpec spec);
    void markRead(const std::string& id);
    void setAccount(std::string userId, std::string email, std::vector<std::string> numbers);
    std::string userId() const { return userId_; }

    // Faults and observation.
    void injectFault(std::string path, Fault fault);
    void clearFaults() { faults_.clear(); }
    int count(const std::string& what) const; // "register", "code_grant", "refresh_grant", paths
    const std::vector<HttpServerRequest>& requests() const { return requests_; }
    // Called as each request arrives, before it is answered.
    void setRequestObserver(std::function<void(const HttpServerRequest&)> observer) {
        observer_ = std::move(observer);
    }
    QByteArray lastRegistrationBody() const { return lastRegistration_; }
    std::string downloadUrlOf(const std::string& faxId) const;

private:
    struct Fax {
        FaxSpec spec;
        QByteArray pdf;
        std::string downloadKey;
    };
    struct Client {
        std::vector<std::string> redirectUris;
    };
    struct PendingCode {
        std::string clientId;
        std::string redirectUri;
        std::string challenge;
        bool used = false;
    };
    struct AccessToken {
        std::chrono::system_clock::time_point expiresAt;
        bool revoked = false;
    };
    struct RefreshToken {
        std::string clientId;
        bool valid = true;
    };

    std::string hostName_ = "127.0.0.1";

    SimResponse handle(const HttpServerRequest& request);
    SimResponse route(const HttpServerRequest& request);
    SimResponse metadata();
    SimResponse registerClient(const HttpServerRequest& request);
    SimResponse authorize(const HttpServerRequest& request);
    SimResponse token(const HttpServerRequest& request);
    SimResponse inbox(const HttpServerRequest& request);
    SimResponse download(const std::string& key, const HttpServerRequest& request);
    SimResponse control(const HttpServerRequest& request);
    std::optional<SimResponse> checkBearer(const HttpServerRequest& request);
    std::pair<std::string, std::string> issueTokens(const std::string& clientId);
    std::string makeJwt();
    Json faxJson(const Fax& fax) const;
    void bump(const std::string& what) { ++counts_[what]; }

    std::unique_ptr<SimHttpServer> server_;
    AuthorizeMode authorizeMode_ = AuthorizeMode::approve;
    std::string authorizeError_;
    std::string authorizeErrorDescription_;
    std::chrono::seconds tokenLifetime_{3600};
    bool rotateRefreshTokens_ = true;
    std::map<std::string, Client> clients_;
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, AccessToken> accessTokens_;
    std::map<std::string, RefreshToken> refreshTokens_;
    std::vector<Fax> faxes_; // oldest first
    std::string userId_ = "user-7f3a";
    std::string email_ = "front.desk@example.com";
    std::vector<std::string> numbers_{"+15551239876"};
    std::map<std::string, std::vector<Fault>> faults_;
    std::map<std::string, int> counts_;
    std::vector<HttpServerRequest> requests_;
    std::function<void(const HttpServerRequest&)> observer_;
    QByteArray lastRegistration_;
    int nextFax_ = 1;
};

} // namespace telvora::sim
