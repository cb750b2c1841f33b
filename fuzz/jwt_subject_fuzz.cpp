// jwtSubject: any token either names a subject or none, and a token built around a subject names
// exactly that subject.
#include "auth/pkce.h"
#include "common/json.h"
#include "fuzz_support.h"

#include <QByteArray>

using namespace telvora;

namespace {

std::string b64url(const std::string& bytes) {
    return pkce::_b64url(QByteArray::fromStdString(bytes));
}

// Valid UTF-8 is what the writer keeps unchanged; it replaces anything else.
bool isUtf8(const std::string& text) {
    return parseJson(dumpCompact(Json(text))) == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    (void)pkce::jwtSubject(input);

    // The input as the subject of a well-formed token.
    const std::string subject(input);
    if (isUtf8(subject)) {
        Json claims = Json::object();
        claims["sub"] = subject;
        const std::string token =
            b64url(R"({"alg":"RS256"})") + "." + b64url(dumpCompact(claims)) + ".c2ln";
        fuzz::check(pkce::jwtSubject(token) == subject, "a token names its subject");
    }
    return 0;
}
