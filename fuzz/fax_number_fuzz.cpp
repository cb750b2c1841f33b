// formatFaxNumber: the shown number is "+" and the number's own digits, with a country code of 1
// put in front of a ten-digit North American number only.
#include "fuzz_support.h"
#include "printing/stamp_text.h"

using namespace telvora;

namespace {

std::string digitsOf(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string number(fuzz::text(data, size));
    const auto shown = formatFaxNumber(number);
    const std::string digits = digitsOf(number);
    fuzz::check(shown.has_value() == !digits.empty(), "a number shows when it has digits");
    if (!shown)
        return 0;
    fuzz::check(shown->front() == '+', "a shown number starts with +");
    const std::string shownDigits = digitsOf(*shown);
    fuzz::check(shownDigits == digits || (digits.size() == 10 && shownDigits == "1" + digits),
                "the shown digits are the number's");
    fuzz::check(shown->find_first_not_of("+0123456789 ()-") == std::string::npos,
                "nothing but the number is shown");
    return 0;
}
