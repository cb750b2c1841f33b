#pragma once

#include "api/http_client.h"
#include "api/token_source.h"
#include "common/json.h"
#include "common/url_encoding.h"
#include "config/environment.h"
#include "inbox/received_fax.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telvora {

// A failure reported by the inbox service or the download; its message is shown to the user.
class ApiException : public std::runtime_error {
public:
    explicit ApiException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The stored session can no longer be used; the user has to sign in again.
class SignInRequired : public std::runtime_error {
public:
    explicit SignInRequired(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A fax with the address its PDF can be downloaded from.
struct FaxDetail {
    ReceivedFax fax;
    std::optional<std::string> downloadUrl;
};

// The account's receiving numbers, in the service's order, and its e-mail address.
struct ReceivingInfo {
    std::vector<std::string> numbers;
    std::optional<std::string> email;
};

class InboxApi {
public:
    virtual ~InboxApi() = default;

    virtual QCoro::Task<std::vector<ReceivedFax>> list(int limit) = 0;
    // None when the service does not know the fax.
    virtual QCoro::Task<std::optional<FaxDetail>> detail(std::string id) = 0;
    virtual QCoro::Task<QByteArray> fetchPdf(std::string url) = 0;
    virtual QCoro::Task<int> unreadCount() = 0;
    virtual QCoro::Task<ReceivingInfo> receivingInfo() = 0;
};

// Where the inbox service lives and how long its answers may take.
struct InboxApiConfig {
    std::string baseUrl; // an origin without a trailing slash
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds downloadTimeout{std::chrono::seconds(120)};
    // A fax of a hundred scanned pages in colour stays well below this.
    qint64 maxPdfBytes = 128 * 1024 * 1024;

    static InboxApiConfig forEnvironment(AppEnvironment env);
};

// The inbox service's JSON interface over the connection's client and session. It keeps no
// state of its own, so any number of instances may share one client and one session.
class HttpInboxApi final : public InboxApi, public std::enable_shared_from_this<HttpInboxApi> {
public:
    HttpInboxApi(InboxApiConfig config, std::shared_ptr<HttpClient> client,
                 std::shared_ptr<TokenSource> session);

    QCoro::Task<std::vector<ReceivedFax>> list(int limit) override;
    QCoro::Task<std::optional<FaxDetail>> detail(std::string id) override;
    QCoro::Task<QByteArray> fetchPdf(std::string url) override;
    QCoro::Task<int> unreadCount() override;
    QCoro::Task<ReceivingInfo> receivingInfo() override;

private:
    QUrl _u(const std::string& path, const FormPairs* query = nullptr) const;
    QCoro::Task<HttpResponse> _authed(QUrl url, std::string token);
    // The decoded object, or none for a 404 when `allow404` is set.
    QCoro::Task<std::optional<Json>> _get(QUrl url, bool allow404 = false);

    InboxApiConfig config_;
    std::shared_ptr<HttpClient> client_;
    std::shared_ptr<TokenSource> session_;
};

// Whether an error body reports that the user's grant was revoked.
bool isRevokedBody(const Json& body);

// The user-facing message of an inbox service error answer: the service's text, shortened, or
// the number of the status; a list or object the service sent is never written out.
std::string inboxErrorMessage(int status, const Json& body);

// The content of the inbox service's success answers, read from their decoded bodies. Each throws
// ResponseFormatError (ApiException for the detail) when the body lacks the shape it needs.
std::vector<ReceivedFax> inboxListFrom(const Json& body);
FaxDetail faxDetailFrom(const Json& body);
int unreadCountFrom(const Json& body);
ReceivingInfo receivingInfoFrom(const Json& body);

} // namespace telvora
