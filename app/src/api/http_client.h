#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// The services' JSON answers are a few kilobytes; a listing of 500 faxes stays well below this.
inline constexpr qint64 kMaxJsonAnswerBytes = 4 * 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // The whole exchange, body included, must finish within this limit.
    std::chrono::milliseconds timeout{30000};
    // Only a file download follows redirects; calls to the services treat a 3xx as an answer.
    bool followRedirects = false;
    // An answer whose body grows past this is cut off while it arrives (ResponseTooLargeError).
    qint64 maxBodyBytes = kMaxJsonAnswerBytes;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers; // names as the server sent them
    QByteArray body;

    // The first value of a header, compared without regard to letter case.
    std::optional<QByteArray> header(std::string_view name) const;
};

// The connection failed, was dropped or cut a body short: there is no usable answer.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer longer than the request allows; it was cut off while it arrived.
class ResponseTooLargeError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The proxy server that the system's settings name stopped the request: it cannot be reached,
// refused the connection, or asks for a sign-in that it has not got. The message names the proxy
// and is the user's to read.
class ProxyError : public NetworkError {
public:
    enum class Kind { refused, signInRequired };
    ProxyError(Kind kind, const std::string& proxy)
        : NetworkError(kind == Kind::refused
                           ? "The proxy server " + proxy + " refused the connection."
                           : "The proxy server " + proxy + " asks for a sign-in."),
          kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A request sent after its client was closed, or cut off by the closing.
class ClientClosedError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A body that is not valid text in the character set its Content-Type names.
class BodyEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A success answer whose content does not have the shape the program needs.
class ResponseFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An address that cannot be requested.
class MalformedUrlError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// An HTTP client: the platform's, or one that decorates another. Every status is an answer;
// only transport failures, the time limit and a closed client make `send` fail.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // Later requests fail with ClientClosedError; requests in flight end with it at once.
    virtual void close() = 0;

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::chrono::milliseconds timeout);
    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QByteArray body,
                                   std::chrono::milliseconds timeout);
};

// The body as UTF-8 text, decoded from the character set that the Content-Type names;
// application/json without one is UTF-8 and any other body without one is ISO-8859-1.
// Throws BodyEncodingError when the bytes are not valid in that character set.
std::string decodeBodyText(const HttpResponse& response);

// The body as a JSON object; an empty object when it is no JSON or no object. Throws
// BodyEncodingError when the bytes are not valid in the body's character set.
Json decodeJsonObject(const HttpResponse& response);

} // namespace telvora
