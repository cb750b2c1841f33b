/*
 * Parses one HTTP request from bytes that arrive in pieces of any size, and builds the head of the
 * answer. feed collects bytes in buffer_; parseHead takes complete lines off its front, first the
 * request line and then the headers, until an empty line ends the head. What follows fills the
 * body up to the announced Content-Length. A refusal goes through fail, which records the status
 * to answer with, and a complete or failed parser ignores further bytes, so each request needs a
 * new one.
 */
#include "common/http_request_parser.h"

#include <algorithm>
#include <cctype>

namespace telvora {

namespace {

bool isTokenChar(unsigned char c) {
    if (std::isalnum(c))
        return true;
    // Space, tab and colon are not among these, and the parsing of methods and header names relies
    // on that.
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

// Names are stored in lower case and compared exactly, so a name asked for with capitals is never
// found. Of repeated headers the first one counts.
std::optional<std::string> HttpServerRequest::header(std::string_view lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

HttpRequestParser::HttpRequestParser(HttpParseLimits limits) : limits_(limits) {}

HttpRequestParser::State HttpRequestParser::fail(int status) {
    state_ = State::failed;
    errorStatus_ = status;
    buffer_.clear();
    return state_;
}

HttpRequestParser::State HttpRequestParser::feed(std::string_view bytes) {
    if (state_ != State::incomplete)
        return state_;
    buffer_.append(bytes);
    if (!headDone_) {
        // parseHead also returns incomplete when the head is finished; headDone_ tells that apart
        // from waiting for more bytes.
        if (parseHead() != State::incomplete || !headDone_)
            return state_;
    }
    // With a length of 10 and 4 body bytes behind the head, this takes 4 now and at most 6 at the
    // next call. With a length of 0 the request is complete at once.
    const std::size_t wanted = bodyLength_ - request_.body.size();
    const std::size_t take = std::min(wanted, buffer_.size());
    request_.body.append(buffer_, 0, take);
    buffer_.clear(); // bytes after the body are not ours to read: every answer closes
    if (request_.body.size() == bodyLength_)
        state_ = State::complete;
    return state_;
}

HttpRequestParser::State HttpRequestParser::parseHead() {
    while (true) {
        const std::size_t lf = buffer_.find('\n');
        const std::size_t limit = requestLineDone_ ? limits_.maxHeaderLine : limits_.maxRequestLine;
        // A line's length is judged the same way whether its end has arrived or not, so the
        // answer never depends on how the connection cut the bytes; its CR is not counted.
        const std::size_t seen = lf == std::string::npos ? buffer_.size() : lf;
        // The extra one is the CR: with a limit of 100, an LF at index 101 passes and one at 102
        // does not. Checking before the LF arrives also bounds what an endless line can pile up in
        // buffer_.
        if (seen > limit + 1)
            return fail(requestLineDone_ ? 431 : 414);
        if (lf == std::string::npos)
            return state_;
        // A bare LF does not end a line. lf == 0 is tested first because lf - 1 would wrap around.
        if (lf == 0 || buffer_[lf - 1] != '\r')
            return fail(400);
        // For "GET / HTTP/1.1" the LF is at index 15: 14 characters are copied and 16 bytes
        // erased. The copy is needed because the erase shifts the buffer.
        const std::string line = buffer_.substr(0, lf - 1);
        buffer_.erase(0, lf + 1);

        if (!requestLineDone_) {
            if (!parseRequestLine(line))
                return state_ == State::failed ? state_ : fail(400);
            requestLineDone_ = true;
            continue;
        }
        if (line.empty()) {
            headDone_ = true;
            // The body is measured by Content-Length alone, so any transfer coding is refused,
            // whatever its value.
            if (request_.header("transfer-encoding"))
                return fail(501);
            return state_;
        }
        // The 2 counts the line's CR and LF. Both limits are checked before the header is stored:
        // with a maximum of 50 headers, the 51st is refused.
        headerBytes_ += line.size() + 2;
        if (headerBytes_ > limits_.maxHeaderBytes ||
            request_.headers.size() >= limits_.maxHeaderCount)
            return fail(431);
        if (!parseHeaderLine(line))
            return state_ == State::failed ? state_ : fail(400);
    }
}

bool HttpRequestParser::parseRequestLine(std::string_view line) {
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos)
        return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so a doubled space or one inside the target is refused.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method))
        return false;
    // Only targets that start with a slash are taken; "*" and full URLs are refused.
    if (target.empty() || target.front() != '/')
        return false;
    for (const char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '#')
            return false;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // Another HTTP version gets 505; text that is no HTTP version at all gets the caller's
        // 400.
        if (version.substr(0, 5) == "HTTP/") {
            fail(505);
            return false;
        }
        return false;
    }
    request_.method = std::string(method);
    request_.target = std::string(target);
    // Splits at the first question mark: "/a?b=1?c" gives the path "/a" and the query "b=1?c".
    // Without one, q is npos and the path is the whole target. Percent escapes stay undecoded.
    const std::size_t q = target.find('?');
    request_.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos)
        request_.query = std::string(target.substr(q + 1));
    return true;
}

bool HttpRequestParser::parseHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(0, colon);
    if (!isToken(name)) // also refuses folded lines and white space before the colon
        return false;
    std::string_view value = line.substr(colon + 1);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Tabs and bytes from 0x80 up pass; other control characters, such as a lone CR, do not.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    std::string lowerName = lower(name);

    if (lowerName == "content-length") {
        // Twelve digits stay far below the range of std::stoull, so it cannot throw, and the digit
        // check refuses the signs it would accept.
        if (value.empty() || value.size() > 12 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const std::size_t length = std::stoull(std::string(value));
        // Compared as text: "5" twice is accepted, "5" and "05" are not, though the number is the
        // same.
        if (const auto earlier = request_.header("content-length"); earlier && *earlier != value)
            return false;
        // Refused from the announced length, before any of the body is collected.
        if (length > limits_.maxBody) {
            fail(413);
            return false;
        }
        bodyLength_ = length;
    }
    request_.headers.emplace_back(std::move(lowerName), std::string(value));
    return true;
}

// Content-Length and Connection are added here; a caller that passes them in `headers` sends them
// twice.
std::string httpResponseHead(int status,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             std::size_t contentLength) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + ' ';
    head += httpReasonPhrase(status);
    head += "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

std::string_view httpReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        // Keeps the status line complete for codes not listed above.
        return "Status";
    }
}

} // namespace telvora
