// The sign-in server's answers, from their bytes: discovery metadata, token answers and error
// answers are read or refused with the program's own errors, never otherwise.
#include "api/http_client.h"
#include "auth/oauth_client.h"
#include "fuzz_support.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::expandDeepNesting(data, size);
    HttpResponse response;
    // The last byte picks a status from 200 to 455: a byte is at most 255, so the remainder leaves
    // it unchanged. An empty input has no last byte and gets 400.
    response.status = size > 0 ? 200 + data[size - 1] % 400 : 400;
    // Inputs whose size is a multiple of three, the empty one included, claim a charset other than
    // UTF-8.
    response.headers = {
        {"Content-Type", size % 3 ? "application/json" : "application/json; charset=iso-8859-1"}};
    response.body = QByteArray::fromStdString(input);

    // This call stands outside every try block, so an exception from it ends the run as a failure.
    const Json body = oauthJson(response);
    fuzz::check(body.is_object(), "the body is an object");
    try {
        const AuthServerMetadata metadata = AuthServerMetadata::fromJson(body);
        fuzz::check(!metadata.authorizationEndpoint.empty() && !metadata.tokenEndpoint.empty(),
                    "metadata names both endpoints");
    } catch (const OAuthException&) {
    }
    // The three readers get the same body in separate try blocks, so a refusal by one does not
    // keep the next from running.
    try {
        const TokenResponse tokens = tokenResponseFrom(body);
        fuzz::check(!tokens.accessToken.empty(), "a token answer has an access token");
    } catch (const OAuthException&) {
    } catch (const ResponseFormatError&) {
    }
    try {
        const OAuthException error = oauthError(response, body);
        fuzz::check(!error.code().empty() && error.status() == response.status,
                    "an error answer has a code and its status");
    } catch (const ResponseFormatError&) {
    }
    return 0;
}
