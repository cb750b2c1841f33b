/*
 * Checks how decodeBodyText picks a character set from the Content-Type header and turns the body
 * into UTF-8. Each row builds a response with answer() and expects either a text or a
 * BodyEncodingError.
 */
#include "api/http_client.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

// A null type adds no header at all, while an empty one would add an empty header. The odd casing
// of the name makes the lookup prove that it ignores case.
HttpResponse answer(QByteArray contentType, QByteArray body) {
    HttpResponse response;
    response.status = 200;
    if (!contentType.isNull())
        response.headers.emplace_back("content-TYPE", std::move(contentType));
    response.body = std::move(body);
    return response;
}

struct CharsetCase {
    const char* contentType; // nullptr: no Content-Type at all
    QByteArray body;
    const char* text; // nullptr: the body is not valid in its character set
};

TEST(BodyText, DecodesInTheCharacterSetTheContentTypeNames) {
    // The single byte E9 is é in Latin-1 but broken UTF-8. So plain application/json, read as
    // UTF-8, rejects it, while text/plain, a missing type, application/problem+json and an unknown
    // charset turn it into C3 A9. The UTF-16 body needs its explicit length of 4, since a C string
    // would end at the first zero byte.
    const CharsetCase cases[] = {
        {"application/json", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"Application/JSON ; foo=bar", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"application/json", "caf\xe9", nullptr},
        {"text/plain", "caf\xe9", "caf\xc3\xa9"},
        {nullptr, "caf\xe9", "caf\xc3\xa9"},
        {"application/problem+json", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain; charset=\"UTF-8\"", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/plain;CHARSET=utf-8", "caf\xe9", nullptr},
        {"application/json; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"application/json; charset=utf-16le", QByteArray("c\0a\0", 4), "ca"},
        {"application/json; charset=no-such-set", "caf\xe9", "caf\xc3\xa9"},
        {"application/json", "caf\xc3", nullptr}, // cut inside a character
    };
    for (const auto& c : cases) {
        const HttpResponse response =
            answer(c.contentType ? QByteArray(c.contentType) : QByteArray(), c.body);
        if (c.text)
            EXPECT_EQ(decodeBodyText(response), c.text) << (c.contentType ? c.contentType : "-");
        else
            EXPECT_THROW(decodeBodyText(response), BodyEncodingError)
                << (c.contentType ? c.contentType : "-");
    }
}

} // namespace
} // namespace telvora
