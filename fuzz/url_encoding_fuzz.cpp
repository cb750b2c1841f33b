// URL decoding: decoded form pairs encode and decode back equal, and a fax id's address in the
// inbox service is one path segment that decodes to the id.
#include "common/url_encoding.h"
#include "fuzz_support.h"

#include <QString>
#include <QUrl>

using namespace telvora;

namespace {

void checkFaxAddress(std::string_view id) {
    const auto encoded = pathSegment(id);
    if (!encoded) {
        fuzz::check(id.empty() || id == "." || id == "..", "only unaddressable ids are refused");
        return;
    }
    const std::string& segment = *encoded;
    fuzz::check(segment.find_first_of("/?#") == std::string::npos, "no separator survives");
    const std::string base = "https://api.example.test/v1/inbox/";
    const QUrl url(QString::fromStdString(base + segment), QUrl::StrictMode);
    fuzz::check(url.isValid(), "the address is valid");
    const QString path = url.path(QUrl::FullyEncoded);
    // What the request carries: the address with dot segments resolved, as clients send it.
    const QString sent = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    fuzz::check(sent == path, "no dot segment moves the address");
    fuzz::check(path.startsWith("/v1/inbox/"), "the address stays under the inbox");
    const QString last = path.mid(QString("/v1/inbox/").size());
    fuzz::check(!last.contains('/'), "the id is one segment");
    fuzz::check(QByteArray::fromPercentEncoding(last.toLatin1()).toStdString() == id,
                "the segment decodes to the id");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (const auto pairs = formDecode(input)) {
        const std::string encoded = formEncode(*pairs);
        const auto again = formDecode(encoded);
        fuzz::check(again.has_value(), "encoded pairs decode");
        fuzz::check(*again == *pairs, "encoded pairs decode back equal");
        fuzz::check(formEncode(*again) == encoded, "encoding is stable");
        for (const auto& [name, value] : *pairs)
            fuzz::check(formValue(*pairs, name).has_value(), "every name is found");
    }
    checkFaxAddress(input);
    return 0;
}
