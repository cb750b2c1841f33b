/*
 * Builds the history lines shown to the user. A line is the event's time followed by a wording
 * chosen by its kind, with page count, cause or sender filled in where that kind uses them.
 * Optional fields that are missing get neutral wording. The sender label comes from the same code
 * as the page footer, so both show a number alike.
 */
#include "ui/event_text.h"

#include "printing/stamp_text.h"

#include <cstdio>

namespace telvora {

namespace {

// At least two digits; longer numbers are not cut.
std::string two(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Without a count the plain word stands in, giving "Printed fax"; 1 gives "1 page" and 3 gives "3
// pages".
std::string pages(const std::optional<int>& count) {
    if (!count)
        return "fax";
    if (*count == 1)
        return "1 page";
    return std::to_string(*count) + " pages";
}

// A missing cause and an empty one are treated alike, so no line ends in a dangling colon.
std::string withCause(std::string text, const std::optional<std::string>& cause) {
    if (cause && !cause->empty())
        text += ": " + *cause;
    return text;
}

// Each wording begins with the two spaces that part it from the time, because describeEvent joins
// the two without adding any.
std::string kindText(const PrintEvent& e) {
    switch (e.kind) {
    case PrintEventKind::printed:
        return "  Printed " + pages(e.pageCount) + " \xC2\xB7 " + fromLabel(e.fromNumber);
    case PrintEventKind::failed:
        return withCause("  Could not print " + pages(e.pageCount) + ", will retry", e.cause);
    case PrintEventKind::gaveUp:
        // Only a failed download is told apart; any other value reads as failed print jobs. The 24
        // hours and the 3 jobs are fixed text and not taken from the event, so a change to those
        // limits has to be made here too.
        if (e.gaveUpReason == GaveUpReason::download)
            return "  Gave up downloading a fax (" + pages(e.pageCount) + ") after 24 hours";
        return withCause("  Gave up printing a fax (" + pages(e.pageCount) +
                             ") after 3 failed print jobs",
                         e.cause);
    case PrintEventKind::interrupted:
        return "  A print was interrupted last run; not repeated";
    case PrintEventKind::unconfirmed:
        return "  A print could not be confirmed; not repeated";
    case PrintEventKind::seeded: {
        // A missing count reads as 0, and zero takes the plural: 0 faxes, 1 fax, 2 faxes.
        const int n = e.seededCount.value_or(0);
        return std::string("  ") +
               (e.seedReason == SeedReason::newInbox ? "New inbox (team joined or left). " : "") +
               "Ready. " + std::to_string(n) + " fax" + (n == 1 ? "" : "es") +
               " already in the inbox will not print";
    }
    case PrintEventKind::cacheRebuilt:
        return "  Print history was unreadable; rebuilt from the inbox, nothing reprinted";
    case PrintEventKind::stampSkipped:
        return "  Too many pages to stamp (" + pages(e.pageCount) +
               "): printing it without the stamp";
    case PrintEventKind::stampFailed:
        return "  Could not stamp a fax (" + pages(e.pageCount) +
               "): printing it without the stamp";
    }
    // Reached only if `kind` holds none of the values above. The switch has no default, so a
    // compiler can warn about a kind that is not handled.
    return "";
}

} // namespace

std::string clockTime(Timestamp time) {
    const LocalTime local = toLocalTime(time);
    return two(local.hour) + ":" + two(local.minute);
}

std::string historyTime(Timestamp time, Timestamp now) {
    const LocalTime local = toLocalTime(time);
    const LocalTime today = toLocalTime(now);
    // The comparison is by local calendar day, not by age: at 00:10 an event from 23:50 already
    // shows its date. The year is compared too, or the same day last year would pass for today.
    if (local.year == today.year && local.month == today.month && local.day == today.day)
        return clockTime(time);
    return std::string(monthAbbreviation(local.month)) + " " + std::to_string(local.day) + " " +
           clockTime(time);
}

std::string fromLabel(const std::optional<std::string>& number) {
    return senderLabel(number);
}

std::string describeEvent(const PrintEvent& event, Timestamp now) {
    return historyTime(event.at, now) + kindText(event);
}

std::string describeEvent(const PrintEvent& event) {
    return describeEvent(event, systemNow());
}

} // namespace telvora
