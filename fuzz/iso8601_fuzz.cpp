// ISO 8601 reading: every instant it reads is written in the stored form and read back equal.
#include "common/iso8601.h"
#include "fuzz_support.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto instant = parseIso(fuzz::text(data, size));
    if (!instant)
        return 0;
    const std::string stored = formatIso(*instant);
    const auto again = parseIso(stored);
    fuzz::check(again.has_value(), "the stored form reads");
    fuzz::check(*again == *instant, "the stored form reads back the same instant");
    fuzz::check(formatIso(*again) == stored, "the stored form is written alike");
    return 0;
}
