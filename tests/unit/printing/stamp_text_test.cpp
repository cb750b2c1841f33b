/*
 * Pins the exact text stamped on a fax page: sender number, receipt time, and the footer that
 * joins them with the page count. The number and time tests fix each format alone, and the footer
 * tests expect the same forms inside a whole line. Times mostly start as local calendar fields, so
 * their expected text does not depend on the zone of the run; one test starts from a UTC instant
 * and chooses its expectation by zone.
 */
#include "printing/stamp_text.h"
#include "support/zones.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

Timestamp local(int y, int mo, int d, int h, int mi) {
    return fromLocalTime(LocalTime{y, mo, d, h, mi, 0, 0});
}

// Ten digits gain a leading 1, but a plus, even after spaces, prevents that: +44 2071 2345 also
// has ten digits and becomes +4420712345. Eleven digits are grouped when they start with 1, so
// 25551234567 stays ungrouped. Input without digits gives nullopt, not an empty string.
TEST(FaxNumber, FormatsNorthAmericanNumbersAndKeepsOthersUngrouped) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> table[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"anonymous", std::nullopt},
        {"+", std::nullopt},
        {"15551234567", "+1 (555) 123-4567"},
        {"+1 555-123-4567", "+1 (555) 123-4567"},
        {"1.555.123.4567", "+1 (555) 123-4567"},
        {"(555) 123-4567", "+1 (555) 123-4567"},
        {"  5551234567  ", "+1 (555) 123-4567"},
        {"tel:5551234567", "+1 (555) 123-4567"},
        {"+44 2071 2345", "+4420712345"},
        {"  +44 2071 2345", "+4420712345"},
        {"+44 20 7123 4567", "+442071234567"},
        {"25551234567", "+25551234567"},
        {"5551234", "+5551234"},
    };
    for (const auto& [input, expected] : table)
        EXPECT_EQ(formatFaxNumber(input), expected) << input.value_or("<none>");
}

// Hour 0 reads as 12 AM and hour 12 as 12 PM. Minutes keep two digits, while days and hours are
// not padded.
TEST(ReceivedTime, TwelveHourClockInFixedEnglish) {
    const std::pair<Timestamp, const char*> table[] = {
        {local(2024, 3, 5, 15, 7), "Mar 5, 2024 3:07 PM"},
        {local(2025, 1, 9, 0, 30), "Jan 9, 2025 12:30 AM"},
        {local(2025, 1, 9, 0, 5), "Jan 9, 2025 12:05 AM"},
        {local(2025, 6, 10, 12, 0), "Jun 10, 2025 12:00 PM"},
        {local(2025, 12, 31, 23, 59), "Dec 31, 2025 11:59 PM"},
        {local(2025, 8, 1, 11, 59), "Aug 1, 2025 11:59 AM"},
    };
    for (const auto& [time, text] : table)
        EXPECT_EQ(formatReceivedTime(time), text);
}

TEST(ReceivedTime, UtcInstantsAreShownInTheLocalZone) {
    // Just after New York moved its clocks forward in 2024.
    const Timestamp t = fromUtc(2024, 3, 10, 7, 30);
    const std::string zone = test::currentZone();
    if (zone == "America/New_York") {
        // Clocks moved at 07:00 UTC, so 07:30 UTC is already at UTC-4 and reads 3:30, not 2:30.
        EXPECT_EQ(formatReceivedTime(t), "Mar 10, 2024 3:30 AM");
    } else if (zone == "Asia/Kolkata") {
        EXPECT_EQ(formatReceivedTime(t), "Mar 10, 2024 1:00 PM");
    } else {
        GTEST_SKIP() << "expectations are written for the zones ctest uses";
    }
}

TEST(Footer, JoinsSenderTimeAndPage) {
    const Timestamp t = local(2024, 3, 5, 15, 7);
    EXPECT_EQ(footerText("+1 555 123 4567", 2, 3, t),
              "From +1 (555) 123-4567 \xC2\xB7 Received Mar 5, 2024 3:07 PM \xC2\xB7 Page 2 of 3");
    // A missing time drops the Received part together with its separator; a missing sender still
    // prints as unknown.
    EXPECT_EQ(footerText(std::nullopt, 1, 1, std::nullopt), "From: unknown \xC2\xB7 Page 1 of 1");
    EXPECT_EQ(footerText("anonymous", 10, 12, std::nullopt),
              "From: unknown \xC2\xB7 Page 10 of 12");
}

TEST(Footer, EveryCharacterFitsLatin1) {
    const std::string line =
        footerText("+44 (20) 7123-4567", 100, 100, local(2025, 12, 31, 23, 59));
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x80)
            continue;
        // Multi-byte UTF-8 may only encode code points up to U+00FF: lead byte C2 or C3.
        ASSERT_TRUE(c == 0xC2 || c == 0xC3) << "byte " << i;
        // Skips the continuation byte, which would fail the lead-byte check if visited by itself.
        ++i;
    }
}

} // namespace
} // namespace telvora
