/*
 * Turns one JSON object from the inbox service into a fax record. The id is checked before the
 * other members are read, so a record that is returned has an id that fits into an address as one
 * segment.
 */
#include "inbox/received_fax.h"

#include "common/iso8601.h"
#include "common/url_encoding.h"

namespace telvora {

// The comparison with the endpoint names is exact, so an id that differs only in letter case is
// accepted.
bool isFaxId(std::string_view id) {
    return pathSegment(id) && id != "unread" && id != "numbers";
}

ReceivedFax ReceivedFax::fromJson(const Json& object) {
    if (!object.is_object())
        throw FaxFormatError("fax record is not an object");
    ReceivedFax fax;

    const Json* id = jsonMember(object, "id");
    if (!id || !id->is_string())
        throw FaxFormatError("fax record without a text id");
    fax.id = id->get<std::string>();
    if (!isFaxId(fax.id))
        throw FaxFormatError("fax record whose id \"" + shortenedText(fax.id) +
                             "\" names no single fax");

    // A missing or null status leaves the text empty, and isPrintable then says no.
    if (const Json* status = jsonMember(object, "status"); status && !status->is_null()) {
        if (!status->is_string())
            throw FaxFormatError("fax status is not text");
        fax.status = status->get<std::string>();
    }

    if (const Json* received = jsonMember(object, "receivedAt"); received && !received->is_null()) {
        if (!received->is_string())
            throw FaxFormatError("fax receivedAt is not text");
        fax.receivedAt = parseIso(received->get_ref<const std::string&>());
    }

    if (const Json* pages = jsonMember(object, "pageCount"))
        fax.pageCount = jsonWholeNumber(*pages);

    // Only the presence of a non-empty text key is kept, not the key itself.
    if (const Json* key = jsonMember(object, "s3Key"))
        fax.stored = key->is_string() && !key->get_ref<const std::string&>().empty();

    fax.userId = jsonText(object, "userId");
    fax.fromNumber = jsonText(object, "fromNumber");
    return fax;
}

} // namespace telvora
