#pragma once

#include "common/timestamp.h"

#include <optional>
#include <string>

namespace telvora {

// The display form of a fax number as the inbox service gives it: North American numbers as
// "+1 (AAA) BBB-CCCC", everything else as "+" and its digits; none when it holds no digit.
std::optional<std::string> formatFaxNumber(const std::optional<std::string>& number);

// The sender item of a footer or history line: "From <number>", or "From: unknown".
std::string senderLabel(const std::optional<std::string>& number);

// The time of receipt in local time, fixed English form: "Mar 5, 2024 3:07 PM".
std::string formatReceivedTime(Timestamp time);

// The footer stamped on a page: sender, time of receipt when known, "Page N of M", joined by
// " · ". Every character lies in ISO 8859-1, as the stamp's font requires.
std::string footerText(const std::optional<std::string>& fromNumber, int pageNumber, int pageTotal,
                       const std::optional<Timestamp>& receivedAt);

// The fixed English month abbreviation, month 1..12.
const char* monthAbbreviation(int month);

} // namespace telvora
