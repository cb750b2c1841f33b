/*
 * Turns an HttpClient's answers into text and JSON, and offers get and post as shorthands that
 * fill an HttpRequest for the virtual send. decodeJsonObject builds on decodeBodyText, which finds
 * the Content-Type through HttpResponse::header and picks the character set from it. Nothing here
 * looks at the status; that is left to the callers.
 */
#include "api/http_client.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>

namespace telvora {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, so each char goes
               // through unsigned char first.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

struct MediaType {
    std::string type; // lower case, "" when none was given
    std::optional<std::string> charset;
};

// Cuts the value at each semicolon: text/html; Charset="UTF-8" gives the type text/html and the
// charset UTF-8. An empty value gives an empty type and no charset.
MediaType parseContentType(std::string_view text) {
    MediaType media;
    std::size_t semi = text.find(';');
    std::string type(trimmed(text.substr(0, semi)));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    media.type = type;
    while (semi != std::string_view::npos) {
        text.remove_prefix(semi + 1);
        // Found before the parameter is examined, so that a continue below moves on to the next
        // semicolon or ends the loop.
        semi = text.find(';');
        const std::string_view param = trimmed(text.substr(0, semi));
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (!equalsIgnoringCase(trimmed(param.substr(0, eq)), "charset"))
            continue;
        std::string_view value = trimmed(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        media.charset = std::string(value);
        // The first charset wins; later ones are not read.
        break;
    }
    return media;
}

std::string latin1ToUtf8(const QByteArray& bytes) {
    return QString::fromLatin1(bytes).toStdString();
}

} // namespace

std::optional<QByteArray> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(std::string_view(n.constData(), n.size()), name))
            return v;
    }
    return std::nullopt;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers,
                                          std::chrono::milliseconds timeout) {
    // The method stays GET, redirects stay off and the body limit stays at 4 MiB, the defaults of
    // HttpRequest.
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = timeout;
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = timeout;
    return send(std::move(request));
}

std::string decodeBodyText(const HttpResponse& response) {
    const auto contentType = response.header("content-type");
    const MediaType media = parseContentType(
        contentType ? std::string_view(contentType->constData(), contentType->size())
                    : std::string_view());
    std::string charset;
    if (media.charset)
        charset = *media.charset;
    else if (media.type == "application/json")
        charset = "utf-8";
    else
        return latin1ToUtf8(response.body);
    QStringDecoder decoder(charset.c_str(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) // a character set we do not know is read like an unnamed one
        return latin1ToUtf8(response.body);
    // Strictness matters: bad bytes fail the call rather than turning into replacement marks.
    const QString text = decoder.decode(response.body);
    // Storing the result in a QString above runs the lazy decoding; before that hasError would
    // have nothing to report. Stateless makes a sequence cut off at the end count as an error,
    // such as a lone 0xC3 in UTF-8.
    if (decoder.hasError())
        throw BodyEncodingError("the answer is not valid " + charset + " text");
    return text.toStdString();
}

Json decodeJsonObject(const HttpResponse& response) {
    // Outside the try, so a BodyEncodingError reaches the caller, while a syntax error, or valid
    // JSON such as [1], ends in the empty object below.
    const std::string text = decodeBodyText(response);
    try {
        Json value = parseJson(text);
        if (value.is_object())
            return value;
    } catch (const JsonSyntaxError&) {
    }
    return Json::object();
}

} // namespace telvora
