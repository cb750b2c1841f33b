/*
 * Fixes the wording of print history lines: a time prefix, then a sentence chosen by the event
 * kind and filled from its optional details. Events are built with a shared local time on the same
 * day as NOW, so the wording table sees a bare clock time, and a separate table covers when the
 * date is added. The last test starts from UTC instants to show that the prefix follows the local
 * zone.
 */
#include "support/zones.h"
#include "ui/event_text.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

Timestamp local(int y, int mo, int d, int h, int mi) {
    return fromLocalTime(LocalTime{y, mo, d, h, mi, 0, 0});
}

// Initialised before main runs, so the zone must already be set in the environment when the
// process starts.
const Timestamp NOW = local(2026, 3, 5, 12, 0);

// Sets just the time and kind. Details a test does not fill in stay at their defaults, and several
// expectations depend on that.
PrintEvent event(PrintEventKind kind) {
    PrintEvent e;
    e.at = local(2026, 3, 5, 9, 5);
    e.kind = kind;
    return e;
}

TEST(EventText, WordsEveryKind) {
    const std::string dot = " \xC2\xB7 ";
    auto printed = event(PrintEventKind::printed);
    printed.pageCount = 3;
    // Copied before the sender is set, so printed keeps covering the unknown sender and the
    // plural, and this one the known sender and the singular.
    auto printedKnown = printed;
    printedKnown.fromNumber = "5551234567";
    printedKnown.pageCount = 1;
    auto failed = event(PrintEventKind::failed);
    failed.pageCount = 2;
    auto gaveUpDownload = event(PrintEventKind::gaveUp);
    gaveUpDownload.gaveUpReason = GaveUpReason::download;
    auto gaveUpPrint = event(PrintEventKind::gaveUp);
    gaveUpPrint.gaveUpReason = GaveUpReason::print;
    // Zero pages is a known count and reads "(0 pages)"; gaveUpNone leaves the count unset and
    // reads "(fax)".
    gaveUpPrint.pageCount = 0;
    // With no reason given, the text falls back to the wording for failed print jobs.
    auto gaveUpNone = event(PrintEventKind::gaveUp);
    auto seededOne = event(PrintEventKind::seeded);
    seededOne.seededCount = 1;
    seededOne.seedReason = SeedReason::firstRun;
    auto seededNew = event(PrintEventKind::seeded);
    seededNew.seededCount = 2;
    seededNew.seedReason = SeedReason::newInbox;
    // With neither count nor reason, the line reports 0 faxes and omits the new inbox sentence.
    auto seededNone = event(PrintEventKind::seeded);
    auto skipped = event(PrintEventKind::stampSkipped);
    skipped.pageCount = 101;
    auto stampFailed = event(PrintEventKind::stampFailed);

    const std::pair<PrintEvent, std::string> table[] = {
        {printed, "09:05  Printed 3 pages" + dot + "From: unknown"},
        {printedKnown, "09:05  Printed 1 page" + dot + "From +1 (555) 123-4567"},
        {failed, "09:05  Could not print 2 pages, will retry"},
        {gaveUpDownload, "09:05  Gave up downloading a fax (fax) after 24 hours"},
        {gaveUpPrint, "09:05  Gave up printing a fax (0 pages) after 3 failed print jobs"},
        {gaveUpNone, "09:05  Gave up printing a fax (fax) after 3 failed print jobs"},
        {event(PrintEventKind::interrupted),
         "09:05  A print was interrupted last run; not repeated"},
        {event(PrintEventKind::unconfirmed), "09:05  A print could not be confirmed; not repeated"},
        {seededOne, "09:05  Ready. 1 fax already in the inbox will not print"},
        {seededNew, "09:05  New inbox (team joined or left). Ready. 2 faxes already in the inbox "
                    "will not print"},
        {seededNone, "09:05  Ready. 0 faxes already in the inbox will not print"},
        {event(PrintEventKind::cacheRebuilt),
         "09:05  Print history was unreadable; rebuilt from the inbox, nothing reprinted"},
        {skipped, "09:05  Too many pages to stamp (101 pages): printing it without the stamp"},
        {stampFailed, "09:05  Could not stamp a fax (fax): printing it without the stamp"},
    };
    for (const auto& [e, text] : table)
        EXPECT_EQ(describeEvent(e, NOW), text);
}

// The choice depends on the local calendar date, not on elapsed time: 23:59 seen at 00:01 is two
// minutes old but gets its date. The year takes part in the comparison although it is not printed,
// so Mar 5, 2025 seen on Mar 5, 2026 reads "Mar 5 09:05".
TEST(EventText, HistoryTimeShowsTheDateOnlyForOtherDays) {
    struct Case {
        Timestamp at, now;
        const char* text;
    };
    const Case table[] = {
        {local(2026, 3, 5, 9, 5), NOW, "09:05"},
        {local(2026, 3, 5, 0, 0), NOW, "00:00"},
        {local(2026, 3, 4, 23, 59), local(2026, 3, 5, 0, 1), "Mar 4 23:59"},
        {local(2026, 12, 31, 23, 50), local(2027, 1, 1, 0, 5), "Dec 31 23:50"},
        {local(2025, 3, 5, 9, 5), NOW, "Mar 5 09:05"},
        {local(2026, 11, 9, 7, 3), local(2026, 11, 10, 7, 3), "Nov 9 07:03"},
    };
    for (const auto& c : table)
        EXPECT_EQ(historyTime(c.at, c.now), c.text);
}

TEST(EventText, EventsRebuiltFromTheLedgerCarryUtcAndShowLocalTime) {
    PrintEvent printed;
    printed.at = fromUtc(2026, 7, 1, 3, 0);
    printed.kind = PrintEventKind::printed;
    const Timestamp now = fromUtc(2026, 7, 1, 12, 0);
    const std::string zone = test::currentZone();
    if (zone == "America/New_York") { // daylight time: 23:00 the evening before
        // At UTC-4, now is 08:00 on Jul 1, so the event falls on the previous day and the prefix
        // is twelve characters long with its date.
        EXPECT_EQ(describeEvent(printed, now).substr(0, 12), "Jun 30 23:00");
    } else if (zone == "Asia/Kolkata") {
        // At UTC+5:30 the event is at 08:30 and now is 17:30 on the same day, so no date appears
        // and five characters are enough.
        EXPECT_EQ(describeEvent(printed, now).substr(0, 5), "08:30");
    }
    // These checks do not depend on the zone and run even when neither branch above applies.
    EXPECT_EQ(fromLabel(std::nullopt), "From: unknown");
    EXPECT_EQ(fromLabel("+1 555 123 4567"), "From +1 (555) 123-4567");
}

} // namespace
} // namespace telvora
