/*
 * Turns fax numbers and timestamps into the fixed English text stamped on a page. The footer is
 * built from left to right: the sender label, which goes through the number formatter, then the
 * local time of receipt if one is known, then the page count. A number that is missing or holds no
 * digit still yields a sender item, so that part is never empty. Nothing is kept between calls.
 */
#include "printing/stamp_text.h"

#include <array>
#include <cstdio>

namespace telvora {

namespace {
// U+00B7 MIDDLE DOT between spaces, as UTF-8.
constexpr const char* separator = " \xC2\xB7 ";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

const char* monthAbbreviation(int month) {
    static constexpr std::array<const char*, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // at() throws std::out_of_range for a month outside 1..12; month 0 turns into a huge index and
    // is caught as well.
    return names.at(static_cast<std::size_t>(month - 1));
}

std::optional<std::string> formatFaxNumber(const std::optional<std::string>& number) {
    if (!number)
        return std::nullopt;
    // Everything but digits drops out here, so "+1 (555) 010-2000" becomes 15550102000 and takes
    // the eleven-digit path below.
    std::string digits;
    for (char c : *number) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    if (digits.empty())
        return std::nullopt;

    const auto group = [&](std::size_t area) {
        return "+1 (" + digits.substr(area, 3) + ") " + digits.substr(area + 3, 3) + "-" +
               digits.substr(area + 6, 4);
    };
    if (digits.size() == 11 && digits[0] == '1')
        return group(1);
    // Ten digits are grouped as a North American number unless the text, after leading blanks,
    // starts with a plus. The plus says that a country code is already included, so "+4712345678"
    // keeps that form and does not become "+1 (471) 234-5678".
    if (digits.size() == 10) {
        std::size_t first = 0;
        while (first < number->size() && isSpace((*number)[first]))
            ++first;
        if (first == number->size() || (*number)[first] != '+')
            return group(0);
    }
    std::string ungrouped = "+";
    ungrouped += digits;
    return ungrouped;
}

std::string senderLabel(const std::optional<std::string>& number) {
    const auto formatted = formatFaxNumber(number);
    return formatted ? "From " + *formatted : "From: unknown";
}

std::string formatReceivedTime(Timestamp time) {
    const LocalTime local = toLocalTime(time);
    // Hours 0 and 12 both leave remainder 0 and must read 12: 0:05 gives 12:05 AM, 12:05 gives
    // 12:05 PM, 15:05 gives 3:05 PM.
    const int hour12 = local.hour % 12 == 0 ? 12 : local.hour % 12;
    char text[48];
    std::snprintf(text, sizeof text, "%s %d, %d %d:%02d %s", monthAbbreviation(local.month),
                  local.day, local.year, hour12, local.minute, local.hour < 12 ? "AM" : "PM");
    return text;
}

std::string footerText(const std::optional<std::string>& fromNumber, int pageNumber, int pageTotal,
                       const std::optional<Timestamp>& receivedAt) {
    std::string line = senderLabel(fromNumber);
    if (receivedAt) {
        line += separator;
        line += "Received " + formatReceivedTime(*receivedAt);
    }
    line += separator;
    line += "Page " + std::to_string(pageNumber) + " of " + std::to_string(pageTotal);
    return line;
}

} // namespace telvora
