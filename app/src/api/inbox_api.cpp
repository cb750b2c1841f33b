/*
 * Talks to the inbox service over HTTP and turns its JSON answers into faxes, counts and account
 * data. Calls to the service build an address with _u, go through _get, which adds the bearer
 * token and sorts out error statuses, and hand the decoded object to one of the free reading
 * functions. fetchPdf goes straight to the client instead, without a token. Each public coroutine
 * holds a shared pointer to its object while it runs, so the object has to be owned by a
 * shared_ptr.
 */
#include "api/inbox_api.h"

#include "api/qt_http_client.h"

#include <QString>

namespace telvora {

// Only the address depends on the environment; the time limits and the PDF size limit keep their
// defaults.
InboxApiConfig InboxApiConfig::forEnvironment(AppEnvironment env) {
    return InboxApiConfig{apiBaseUrl(env)};
}

// Either sign is enough: the exact code token_revoked or the phrase inside the error text. _get
// asks only for a 403.
bool isRevokedBody(const Json& body) {
    if (const Json* code = jsonMember(body, "code");
        code && code->is_string() && *code == "token_revoked")
        return true;
    const Json* error = jsonMember(body, "error");
    return error && error->is_string() &&
           error->get_ref<const std::string&>().find("access to Telvora was revoked") !=
               std::string::npos;
}

// A string under error comes first, then the message inside an error object. An empty object,
// which decodeJsonObject gives for an HTML page, ends as, for example, Telvora API error 502.
std::string inboxErrorMessage(int status, const Json& body) {
    const Json* error = jsonMember(body, "error");
    if (error && error->is_string())
        return shortenedText(error->get_ref<const std::string&>());
    if (error && error->is_object()) {
        if (auto message = jsonMessageText(jsonMember(*error, "message")))
            return std::move(*message);
    }
    return "Telvora API error " + std::to_string(status);
}

std::vector<ReceivedFax> inboxListFrom(const Json& body) {
    std::vector<ReceivedFax> faxes;
    const Json* data = jsonMember(body, "data");
    if (isAbsentOrNull(data))
        return faxes;
    if (!data->is_array())
        throw ResponseFormatError("the inbox answer's data is not a list");
    for (const Json& element : *data) {
        // Entries that are not objects are dropped, so the list can be shorter than the answer's.
        if (element.is_object())
            faxes.push_back(ReceivedFax::fromJson(element));
    }
    return faxes;
}

FaxDetail faxDetailFrom(const Json& body) {
    const Json* data = jsonMember(body, "data");
    if (!data || !data->is_object())
        throw ApiException("Malformed fax detail");
    FaxDetail detail{ReceivedFax::fromJson(*data), std::nullopt};
    detail.downloadUrl = jsonNonEmptyText(*data, "downloadUrl");
    return detail;
}

int unreadCountFrom(const Json& body) {
    const Json* data = jsonMember(body, "data");
    if (isAbsentOrNull(data))
        return 0;
    if (!data->is_object())
        throw ResponseFormatError("the unread answer's data is not an object");
    const Json* unread = jsonMember(*data, "unread");
    // A missing count, or one that jsonWholeNumber cannot read, counts as 0.
    return unread ? jsonWholeNumber(*unread).value_or(0) : 0;
}

ReceivingInfo receivingInfoFrom(const Json& body) {
    ReceivingInfo info;
    const Json* data = jsonMember(body, "data");
    if (!isAbsentOrNull(data)) {
        if (!data->is_array())
            throw ResponseFormatError("the numbers answer's data is not a list");
        for (const Json& element : *data) {
            if (auto number = jsonNonEmptyText(element, "number"))
                info.numbers.push_back(std::move(*number));
        }
    }
    const Json* account = jsonMember(body, "account");
    // The e-mail address is optional: blank text such as two spaces leaves it unset rather than
    // failing the call.
    if (const auto email = account ? jsonText(*account, "email") : std::nullopt) {
        const QString trimmed = QString::fromStdString(*email).trimmed();
        if (!trimmed.isEmpty())
            info.email = trimmed.toStdString();
    }
    return info;
}

HttpInboxApi::HttpInboxApi(InboxApiConfig config, std::shared_ptr<HttpClient> client,
                           std::shared_ptr<TokenSource> session)
    : config_(std::move(config)), client_(std::move(client)), session_(std::move(session)) {}

QUrl HttpInboxApi::_u(const std::string& path, const FormPairs* query) const {
    QUrl url(QString::fromStdString(config_.baseUrl + path), QUrl::StrictMode);
    if (!url.isValid())
        throw MalformedUrlError("malformed inbox address: " + config_.baseUrl + path);
    // formEncode has already escaped the pairs, so a limit of 50 becomes ?limit=50 here.
    if (query)
        url.setQuery(QString::fromStdString(formEncode(*query)), QUrl::StrictMode);
    return url;
}

QCoro::Task<HttpResponse> HttpInboxApi::_authed(QUrl url, std::string token) {
    HttpHeaders headers{{"Authorization", QByteArray::fromStdString("Bearer " + token)}};
    return client_->get(std::move(url), std::move(headers), config_.requestTimeout);
}

QCoro::Task<std::optional<Json>> HttpInboxApi::_get(QUrl url, bool allow404) {
    auto self = shared_from_this(); // the caller may let go of us while we wait
    HttpResponse response = co_await _authed(url, co_await session_->accessToken());
    if (response.status == 401) {
        // A 401 gets one more try with a refreshed token; a second 401 ends in SignInRequired, so
        // the calls cannot go round forever.
        response = co_await _authed(url, co_await session_->forceRefresh());
        if (response.status == 401)
            throw SignInRequired("Your Telvora sign-in expired. Sign in again.");
    }
    // Checked before the body is decoded, so a 404 whose text is broken still means an unknown
    // fax. Without allow404 it falls through to the status check below and throws.
    if (allow404 && response.status == 404)
        co_return std::nullopt;
    Json body = decodeJsonObject(response);
    if (response.status == 403 && isRevokedBody(body))
        throw SignInRequired("Your Telvora sign-in was ended. Sign in again.");
    if (response.status != 200)
        throw ApiException(inboxErrorMessage(response.status, body));
    co_return body;
}

QCoro::Task<std::vector<ReceivedFax>> HttpInboxApi::list(int limit) {
    auto self = shared_from_this();
    const FormPairs query{{"limit", std::to_string(limit)}};
    // Dereferenced without a check because _get gives none only when allow404 is set.
    co_return inboxListFrom(*co_await _get(_u("/v1/inbox", &query)));
}

QCoro::Task<std::optional<FaxDetail>> HttpInboxApi::detail(std::string id) {
    auto self = shared_from_this();
    // The fixed endpoints are refused as well: such an id would read their answer as the fax's.
    const auto segment = isFaxId(id) ? pathSegment(id) : std::nullopt;
    if (!segment)
        throw ApiException("Malformed fax id");
    const auto body = co_await _get(_u("/v1/inbox/" + *segment), true);
    if (!body)
        co_return std::nullopt;
    co_return faxDetailFrom(*body);
}

QCoro::Task<int> HttpInboxApi::unreadCount() {
    auto self = shared_from_this();
    co_return unreadCountFrom(*co_await _get(_u("/v1/inbox/unread")));
}

QCoro::Task<ReceivingInfo> HttpInboxApi::receivingInfo() {
    auto self = shared_from_this();
    co_return receivingInfoFrom(*co_await _get(_u("/v1/inbox/numbers")));
}

QCoro::Task<QByteArray> HttpInboxApi::fetchPdf(std::string url) {
    auto self = shared_from_this();
    // Only web addresses are followed: a service answer must never make us open a local file.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!isHttpUrl(address) || address.isRelative())
        throw MalformedUrlError("malformed download address: " + url);
    // Sent without an Authorization header, so the bearer token goes neither to this address nor
    // to a redirect's target. The PDF limit replaces the 4 MiB default, which a long scan could
    // exceed.
    HttpRequest request;
    request.url = address;
    request.timeout = config_.downloadTimeout;
    request.maxBodyBytes = config_.maxPdfBytes;
    request.followRedirects = true;
    const HttpResponse response = co_await client_->send(std::move(request));
    if (response.status != 200)
        throw ApiException("Download failed (" + std::to_string(response.status) + ")");
    // A 200 can still carry something else, such as an HTML page; the first five bytes decide.
    if (response.body.size() < 5 || !response.body.startsWith("%PDF-"))
        throw ApiException("Downloaded file is not a PDF");
    co_return response.body;
}

} // namespace telvora
