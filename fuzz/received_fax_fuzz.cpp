// ReceivedFax::fromJson over any JSON: it reads a record or refuses it with FaxFormatError, and
// the time it reads is the one the text names.
#include "common/iso8601.h"
#include "common/json.h"
#include "fuzz_support.h"
#include "inbox/received_fax.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::expandDeepNesting(data, size);
    Json object;
    try {
        object = parseJson(input);
    } catch (const JsonSyntaxError&) {
        return 0;
    }
    try {
        const ReceivedFax fax = ReceivedFax::fromJson(object);
        fuzz::check(object.is_object() && object["id"] == fax.id, "the id is the record's");
        if (fax.isPrintable())
            fuzz::check(fax.stored, "only a stored fax is printable");
        if (fax.receivedAt)
            fuzz::check(parseIso(formatIso(*fax.receivedAt)) == fax.receivedAt,
                        "the time of receipt is written and read back equal");
    } catch (const FaxFormatError&) {
    }
    return 0;
}
