#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

// One HTTP/1.x request as a small local server receives it.
struct HttpServerRequest {
    std::string method;
    std::string target; // origin form: path and query as sent
    std::string path;
    std::string query;                                        // without the "?"
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    // The first value of a header, by its lower-case name.
    std::optional<std::string> header(std::string_view lowerName) const;
};

// What a request may send before it is refused; local servers face whatever connects to them.
struct HttpParseLimits {
    std::size_t maxRequestLine = 8192;
    std::size_t maxHeaderLine = 8192;
    std::size_t maxHeaderBytes = 32768;
    std::size_t maxHeaderCount = 64;
    std::size_t maxBody = 0;
};

// Reads one request from the bytes of a connection, strictly: CRLF line ends, origin-form
// targets, HTTP/1.0 or 1.1, no folded or malformed headers, bodies only by Content-Length.
// Anything else ends the parse with the status of the error answer to send.
class HttpRequestParser {
public:
    enum class State { incomplete, complete, failed };

    explicit HttpRequestParser(HttpParseLimits limits = {});

    State feed(std::string_view bytes);
    State state() const { return state_; }
    const HttpServerRequest& request() const { return request_; }
    int errorStatus() const { return errorStatus_; }

private:
    State fail(int status);
    State parseHead();
    bool parseRequestLine(std::string_view line);
    bool parseHeaderLine(std::string_view line);

    HttpParseLimits limits_;
    State state_ = State::incomplete;
    int errorStatus_ = 0;
    std::string buffer_;
    bool headDone_ = false;
    bool requestLineDone_ = false;
    std::size_t headerBytes_ = 0;
    std::size_t bodyLength_ = 0;
    HttpServerRequest request_;
};

// The head of an answer from one of our local servers, which answer once and close: the status
// line, the given headers, "Content-Length" with `contentLength` and "Connection: close", then
// the blank line. The body follows as it is.
std::string httpResponseHead(int status,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             std::size_t contentLength);

// The reason phrase of the statuses that our local servers send.
std::string_view httpReasonPhrase(int status);

} // namespace telvora
