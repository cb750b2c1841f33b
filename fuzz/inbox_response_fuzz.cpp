// The inbox service's answers, from their bytes: every reader returns its content or refuses the
// body with the program's own errors, and an error answer always has a message to show.
#include "api/http_client.h"
#include "api/inbox_api.h"
#include "fuzz_support.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::expandDeepNesting(data, size);
    HttpResponse response;
    response.status = size > 0 ? 200 + data[size - 1] % 400 : 500;
    if (size % 2)
        response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    response.body = QByteArray::fromStdString(input);

    Json body;
    try {
        body = decodeJsonObject(response);
    } catch (const BodyEncodingError&) {
        return 0;
    }
    fuzz::check(body.is_object(), "the body is an object");
    (void)isRevokedBody(body);
    fuzz::check(!inboxErrorMessage(response.status, body).empty() ||
                    jsonMember(body, "error") != nullptr,
                "an error answer has a message");
    try {
        for (const ReceivedFax& fax : inboxListFrom(body))
            (void)fax.isPrintable();
    } catch (const ResponseFormatError&) {
    } catch (const FaxFormatError&) {
    }
    try {
        (void)faxDetailFrom(body);
    } catch (const ApiException&) {
    } catch (const FaxFormatError&) {
    }
    try {
        (void)unreadCountFrom(body);
    } catch (const ResponseFormatError&) {
    }
    try {
        for (const std::string& number : receivingInfoFrom(body).numbers)
            fuzz::check(!number.empty(), "no empty receiving number");
    } catch (const ResponseFormatError&) {
    }
    return 0;
}
