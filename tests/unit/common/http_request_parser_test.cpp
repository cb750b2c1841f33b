/*
 * Checks that HttpRequestParser reaches the same state and error status wherever its input is
 * split, using limits small enough to hit with short lines.
 */
#include "common/http_request_parser.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

// "GET /ab HTTP/1.1" and "A: 0123456789abc" are both exactly 16 characters and pass; one more
// gives 414 or 431. A bare line feed gives 400, but an overlong request line is reported first.
const HttpParseLimits limits{16, 16, 64, 4, 8};

HttpRequestParser parsed(const std::vector<std::string>& reads) {
    HttpRequestParser parser(limits);
    // Feeding goes on after a failure, so a parser that has failed must keep its first error.
    for (const std::string& bytes : reads)
        parser.feed(bytes);
    return parser;
}

// The same bytes, cut into two reads at every place, give one answer; lines at their limit pass.
TEST(HttpRequestParser, TheAnswerDoesNotDependOnHowTheBytesArrive) {
    using State = HttpRequestParser::State;
    struct Case {
        std::string bytes;
        State state;
        int status;
    };
    for (const Case& c : std::vector<Case>{
             {"GET /ab HTTP/1.1\r\n\r\n", State::complete, 0},
             {"GET /abc HTTP/1.1\r\n\r\n", State::failed, 414},
             {"GET /abcdefgh HTTP/1.1\n\r\n", State::failed, 414},
             {"GET /ab HTTP/1.1\n\r\n", State::failed, 400},
             {"GET / HTTP/1.1\r\nA: 0123456789abc\r\n\r\n", State::complete, 0},
             {"GET / HTTP/1.1\r\nA: 0123456789abcd\r\n\r\n", State::failed, 431},
         }) {
        // Both ends are included, so one of the two reads may be empty.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            const auto parser = parsed({c.bytes.substr(0, cut), c.bytes.substr(cut)});
            EXPECT_EQ(parser.state(), c.state) << c.bytes << " cut at " << cut;
            EXPECT_EQ(parser.errorStatus(), c.status) << c.bytes << " cut at " << cut;
        }
    }
}

} // namespace
} // namespace telvora
