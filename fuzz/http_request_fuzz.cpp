// The loopback request parser: the same bytes give the same request however the connection cuts
// them into reads. Small limits let the fuzzer reach every one of them; an input starting with
// 0xFF is repeated far past the ordinary limits.
#include "common/http_request_parser.h"
#include "fuzz_support.h"

#include <algorithm>

using namespace telvora;

namespace {

const HttpParseLimits smallLimits{64, 64, 256, 8, 128};

// Feeds the bytes in pieces whose sizes follow from the seed alone, so a failing input fails again
// the same way. It stops once the parser has finished or refused, leaving any remaining bytes
// unfed.
HttpRequestParser parseInPieces(std::string_view bytes, HttpParseLimits limits, unsigned seed) {
    HttpRequestParser parser(limits);
    std::size_t at = 0;
    while (at < bytes.size() && parser.state() == HttpRequestParser::State::incomplete) {
        seed = seed * 1103515245u + 12345u;
        // Pieces are 1 to 17 bytes, so the loop always advances; seed 7 gives a first piece of 7.
        // The high bits are used because the low bits of such a generator repeat quickly.
        const std::size_t piece = 1 + (seed >> 16) % 17;
        parser.feed(bytes.substr(at, piece));
        at += piece;
    }
    return parser;
}

void compare(const HttpRequestParser& a, const HttpRequestParser& b) {
    fuzz::check(a.state() == b.state(), "the same state whatever the reads");
    fuzz::check(a.errorStatus() == b.errorStatus(), "the same error whatever the reads");
    // The states are equal by now, since a failed check aborts, so testing one parser covers both.
    if (a.state() != HttpRequestParser::State::complete)
        return;
    const HttpServerRequest& x = a.request();
    const HttpServerRequest& y = b.request();
    fuzz::check(x.method == y.method && x.target == y.target && x.path == y.path &&
                    x.query == y.query && x.headers == y.headers && x.body == y.body,
                "the same request whatever the reads");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::text(data, size);
    HttpParseLimits limits = smallLimits;
    // Declared outside the branch because bytes becomes a view into it and is read until the end.
    std::string big;
    if (size > 1 && data[0] == 0xFF) {
        big = fuzz::repeatedTo(bytes.substr(1), 100'000);
        bytes = big;
        limits = HttpParseLimits{};
        limits.maxBody = 4096;
    }
    HttpRequestParser whole(limits);
    whole.feed(bytes);
    compare(whole, parseInPieces(bytes, limits, static_cast<unsigned>(size)));
    compare(whole, parseInPieces(bytes, limits, 7u));

    if (whole.state() == HttpRequestParser::State::complete) {
        const HttpServerRequest& r = whole.request();
        fuzz::check(r.headers.size() <= limits.maxHeaderCount, "no more headers than allowed");
        fuzz::check(r.body.size() <= limits.maxBody, "no longer body than allowed");
        // An empty query still counts when the question mark is there: "/a?" must split into "/a"
        // and an empty query, and the mark is put back before comparing.
        const bool hasQuery = r.target.find('?') != std::string::npos;
        fuzz::check(r.target == r.path + (hasQuery ? "?" + r.query : std::string()),
                    "path and query make the target");
    }
    return 0;
}
