/*
 * Checks the writing and reading of ISO 8601 times as instants with microsecond precision. Tables
 * cover the accepted forms, the rejected ones and the edges of the year range, and several tests
 * send a value through formatIso and parseIso to show that nothing is lost. Texts with a zone
 * compare against UTC values, and texts without one against the machine's local time.
 */
#include "common/iso8601.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono;

// The last argument is in microseconds: 120000 is written as .120, while 120456 needs all six
// digits and 1 becomes .000001. Years are padded to four digits.
TEST(Iso8601, WritesMillisecondsAlwaysAndMicrosecondsOnlyWhenSet) {
    EXPECT_EQ(formatIso(fromUtc(2026, 3, 5, 14, 7, 9, 120000)), "2026-03-05T14:07:09.120Z");
    EXPECT_EQ(formatIso(fromUtc(2026, 3, 5, 14, 7, 9, 120456)), "2026-03-05T14:07:09.120456Z");
    EXPECT_EQ(formatIso(fromUtc(2026, 3, 5, 14, 7, 9, 1)), "2026-03-05T14:07:09.000001Z");
    EXPECT_EQ(formatIso(fromUtc(2026, 12, 31, 23, 59, 59, 999999)), "2026-12-31T23:59:59.999999Z");
    EXPECT_EQ(formatIso(fromUtc(999, 1, 1)), "0999-01-01T00:00:00.000Z");
}

TEST(Iso8601, ReadsEveryZonedForm) {
    const Timestamp base = fromUtc(2026, 3, 5, 8, 0, 0);
    struct Case {
        const char* text;
        Timestamp expected;
    };
    // An offset is taken away from the written time: 10:00+02:00 and 02:30-05:30 are both 08:00
    // UTC, and 23:00-09:00 on the 4th lands on the 5th. Digits past the microsecond are cut, not
    // rounded, so .1204569 gives 120456.
    const Case cases[] = {
        {"2026-03-05T08:00:00Z", base},
        {"2026-03-05T08:00:00.000Z", base},
        {"2026-03-05t08:00:00z", base},
        {"2026-03-05 08:00:00Z", base},
        {"20260305T080000Z", base},
        {"20260305T0800Z", base},
        {"2026-03-05T08Z", base},
        {"2026-03-05T08:00Z", base},
        {"2026-03-05T10:00:00+02:00", base},
        {"2026-03-05T10:00:00+0200", base},
        {"2026-03-05T10:00:00+02", base},
        {"2026-03-05T03:00:00-05:00", base},
        {"2026-03-05T02:30:00-05:30", base},
        {"2026-03-05T08:00:00 Z", base},
        {"2026-03-05T01:00:00-07:00", base},
        {"2026-03-05T00:00:00-08:00", base},
        {"2026-03-04T23:00:00-09:00", base},
        {"2026-03-05T08:00:00.5Z", base + milliseconds(500)},
        {"2026-03-05T08:00:00,25Z", base + milliseconds(250)},
        {"2026-03-05T08:00:00.120456Z", base + microseconds(120456)},
        {"2026-03-05T08:00:00.1204569Z", base + microseconds(120456)},
        {"2026-03-05T10:00:00.000001+02:00", base + microseconds(1)},
        {"2024-02-29T08:00:00Z", fromUtc(2024, 2, 29, 8)},
    };
    for (const auto& c : cases) {
        const auto parsed = parseIso(c.text);
        // Stops the test here, since the next line would read an empty optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Iso8601, ATimeWithoutZoneIsLocal) {
    // The expected value goes through the same local zone as the parser, so the test holds in
    // whatever zone it runs. A date alone means local midnight.
    const Timestamp local = fromLocalTime(LocalTime{2026, 7, 14, 9, 30, 15, 0});
    EXPECT_EQ(parseIso("2026-07-14T09:30:15"), local);
    EXPECT_EQ(parseIso("20260714T093015"), local);
    EXPECT_EQ(parseIso("2026-07-14 09:30:15.000"), local);
    EXPECT_EQ(parseIso("2026-07-14"), fromLocalTime(LocalTime{2026, 7, 14, 0, 0, 0, 0}));
    EXPECT_EQ(parseIso("20260714"), fromLocalTime(LocalTime{2026, 7, 14, 0, 0, 0, 0}));
    // In winter and in summer alike the local reading is undone by the local display.
    for (int month : {1, 7}) {
        const auto parsed = parseIso("2026-0" + std::to_string(month) + "-10T12:00:00");
        ASSERT_TRUE(parsed);
        const LocalTime back = toLocalTime(*parsed);
        // An offset taken from the wrong season would move the hour away from noon.
        EXPECT_EQ(back.hour, 12);
        EXPECT_EQ(back.day, 10);
    }
}

// Numbers must be in range for their month and year: 29 February fails in 2026, though the leap
// year 2024 is accepted above. Surrounding blanks are not trimmed, and a separator must be
// followed by its digits, so a trailing "T", "." or "+" fails.
TEST(Iso8601, RejectsWhatIsNoDate) {
    for (const char* text : {"",
                             "yesterday",
                             "2026",
                             "2026-03",
                             "2026-3-5",
                             "2026-13-01",
                             "2026-02-29",
                             "2026-04-31",
                             "2026-03-05T",
                             "2026-03-05T25:00",
                             "2026-03-05T10:60",
                             "2026-03-05T10:00:61",
                             "2026-03-05T10:00:00.",
                             "2026-03-05T10:00:00+",
                             "2026-03-05T10:00:00+2",
                             "2026-03-05T10:00:00+24:00",
                             "2026-03-05T10:00:00Zjunk",
                             " 2026-03-05",
                             "2026-03-05 ",
                             "2026-03-05X10:00",
                             "2026-03-05T10:00:00+02:"}) {
        EXPECT_FALSE(parseIso(text).has_value()) << '"' << text << '"';
    }
}

TEST(Iso8601, TimesThatAnOffsetCarriesPastTheWrittenYearsAreHeldAtTheEdge) {
    // 23:30-05:00 on the last day of 9999 would be 04:30 in the year 10000, so it is held at the
    // latest time; midnight+01:00 at the start of year 0 would fall an hour before it. The last
    // two rows land exactly on an edge without being held.
    const std::pair<const char*, Timestamp> table[] = {
        {"9999-12-31T23:30:00-05:00", kLatestIsoTime},
        {"9999-12-31T23:59:59.999999-00:01", kLatestIsoTime},
        {"0000-01-01T00:00:00+01:00", kEarliestIsoTime},
        {"0000-01-01T00:30:00+00:30", kEarliestIsoTime},
        {"9999-12-31T18:59:59.999999-05:00", kLatestIsoTime},
        {"0000-01-01T01:00:00+01:00", kEarliestIsoTime},
    };
    for (const auto& [text, expected] : table) {
        const auto parsed = parseIso(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
        // A held time must still be writable with a four-digit year and read back unchanged.
        EXPECT_EQ(parseIso(formatIso(*parsed)), parsed) << text;
    }
    EXPECT_EQ(formatIso(kLatestIsoTime), "9999-12-31T23:59:59.999999Z");
    EXPECT_EQ(formatIso(kEarliestIsoTime), "0000-01-01T00:00:00.000Z");
}

TEST(Iso8601, WrittenTextReadsBackToTheSameInstant) {
    // The values cover both fraction lengths, a leap day and 06:30 UTC on 1 November 2026, which
    // falls in an hour that US Eastern clocks show twice; the written "Z" keeps it unambiguous.
    for (const Timestamp t :
         {fromUtc(2026, 3, 5, 14, 7, 9, 120000), fromUtc(2026, 3, 5, 14, 7, 9, 120456),
          fromUtc(2000, 2, 29), fromUtc(2026, 11, 1, 6, 30)}) {
        EXPECT_EQ(parseIso(formatIso(t)), t);
    }
}

} // namespace
} // namespace telvora
