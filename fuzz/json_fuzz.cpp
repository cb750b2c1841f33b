// The JSON reader: whatever it accepts is written and read back to the same document.
#include "common/json.h"
#include "fuzz_support.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::expandDeepNesting(data, size);
    Json value;
    try {
        value = parseJson(input);
    } catch (const JsonSyntaxError&) {
        return 0;
    }
    // The comparison below is between two written texts, not with the input, whose spacing and
    // escapes may differ from the writer's.
    const std::string written = dumpCompact(value);
    Json again;
    try {
        again = parseJson(written);
    } catch (const JsonSyntaxError&) {
        // Reaching this handler is itself the failure: the check aborts, so the comparison below
        // never sees an unread document.
        fuzz::check(false, "what the writer writes, the reader reads");
    }
    fuzz::check(dumpCompact(again) == written, "written JSON reads back equal");
    if (value.is_string()) {
        std::string direct;
        appendJsonString(direct, value.get_ref<const std::string&>());
        fuzz::check(direct == written, "both writers write a string alike");
    }
    return 0;
}
