/*
 * Drives PrintLedger in memory at fixed times and checks which faxes it chooses to print and how
 * each outcome changes their entries. The usual path is select, which files entries under their
 * owner's digest, then claim, then a call that settles the claim; due lists what is waiting in
 * between. Many tests begin with polledOnce because the first selection only seeds: it records the
 * listing as seen and prints nothing. Later tests cover pruning, recovery of open claims after an
 * interruption, and the print history.
 */
#include "ledger/print_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace telvora {
namespace {

using namespace std::chrono;

// The JSON texts further down spell this same instant as 2026-03-05T12:00:00.000Z, so the two have
// to change together.
const Timestamp T0 = fromUtc(2026, 3, 5, 12, 0, 0);

ReceivedFax fax(std::string id, std::optional<Timestamp> receivedAt,
                std::optional<std::string> user = "user-1", std::string status = "received") {
    ReceivedFax f;
    f.id = std::move(id);
    f.receivedAt = receivedAt;
    f.userId = std::move(user);
    f.status = std::move(status);
    // Together with the default status this makes the fax printable; a test that wants another
    // kind passes its own status.
    f.stored = true;
    return f;
}

// Sections are keyed by the digest of the user id, not by the id itself, so lookups and references
// need this value.
const std::string ownerKey = identityDigest("user-1");

LedgerState stateOf(const PrintLedger& ledger, const std::string& id,
                    const std::string& key = ownerKey) {
    const OwnerSection* section = ledger.owners.find(key);
    EXPECT_NE(section, nullptr);
    const LedgerEntry* entry = section ? section->entries.find(id) : nullptr;
    EXPECT_NE(entry, nullptr) << id;
    // A missing section or entry has already been recorded as a failure above; returning a state
    // lets the test go on without following a null pointer.
    return entry ? entry->state : LedgerState::gone;
}

std::vector<std::string> ids(const std::vector<FaxRef>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs)
        out.push_back(r.id);
    return out;
}

// A ledger whose first poll at T0 saw one fax of user-1.
PrintLedger polledOnce() {
    PrintLedger ledger;
    ledger.select({fax("old", T0 - hours(1))}, T0);
    return ledger;
}

TEST(LedgerSelect, FirstRunSeedsTheWholeListing) {
    PrintLedger ledger;
    std::vector<ReceivedFax> listing;
    for (int i = 0; i < 500; ++i)
        listing.push_back(fax("f" + std::to_string(i), T0 - minutes(i)));
    // The listing reaches back 499 minutes, far beyond the ten-minute margin used later, and also
    // holds a fax received at the very moment of the poll. A first run seeds them all, whatever
    // their age.
    const Selection s = ledger.select(listing, T0);
    EXPECT_TRUE(s.toPrint.empty());
    EXPECT_EQ(s.seedReason, SeedReason::firstRun);
    EXPECT_EQ(s.seededCount, 500);
    EXPECT_EQ(ledger.lastSuccessfulPollAt, T0);
    EXPECT_EQ(ledger.owners.find(ownerKey)->entries.size(), 500u);
    EXPECT_EQ(ledger.owners.find(ownerKey)->seededAt, T0);
    EXPECT_EQ(stateOf(ledger, "f499"), LedgerState::seen);
    EXPECT_TRUE(ledger.due(T0).empty());
}

TEST(LedgerSelect, KnownOwnerPrintsWhatIsNewerThanTenMinutesBeforeSeeding) {
    PrintLedger ledger = polledOnce();
    const Selection s = ledger.select({fax("late", T0 - minutes(5)), fax("older", T0 - minutes(15)),
                                       fax("edge", T0 - minutes(10)), fax("new", T0 + seconds(20)),
                                       fax("undated", std::nullopt), fax("old", T0 - hours(1))},
                                      T0 + seconds(30));
    // Seeding took place at 12:00, so the limit is 11:50. The fax from 11:55 prints, while the one
    // from exactly 11:50 does not, as it has to be newer than the limit. An undated fax cannot be
    // compared and is only marked seen, and "old" already has an entry.
    EXPECT_EQ(ids(s.toPrint), (std::vector<std::string>{"late", "new"}));
    EXPECT_FALSE(s.seedReason);
    // Three faxes were marked seen here, but the count covers only those recorded while a section
    // is being seeded.
    EXPECT_EQ(s.seededCount, 0);
    EXPECT_EQ(stateOf(ledger, "older"), LedgerState::seen);
    EXPECT_EQ(stateOf(ledger, "edge"), LedgerState::seen);
    EXPECT_EQ(stateOf(ledger, "undated"), LedgerState::seen);
    EXPECT_EQ(stateOf(ledger, "late"), LedgerState::pending);
    EXPECT_EQ(s.toPrint[0].ownerKey, ownerKey);
}

TEST(LedgerSelect, NewOwnerIsSeededUpToTenMinutesBeforeThePreviousPoll) {
    PrintLedger ledger = polledOnce();
    const Timestamp L = T0;
    // The gap between the polls shows which one sets the limit. Ten minutes before the previous
    // poll is 11:50, so team-new from 11:51 prints; measured from this poll the limit would be
    // 11:52 and that fax would be lost.
    const Timestamp now = L + minutes(2);
    const Selection s = ledger.select(
        {fax("team-old", L - minutes(10), "team"), fax("team-undated", std::nullopt, "team"),
         fax("team-new", L - minutes(9), "team"), fax("team-later", L + minutes(1), "team")},
        now);
    const std::string team = identityDigest("team");
    EXPECT_EQ(s.seedReason, SeedReason::newInbox);
    EXPECT_EQ(s.seededCount, 2);
    EXPECT_EQ(ids(s.toPrint), (std::vector<std::string>{"team-new", "team-later"}));
    EXPECT_EQ(stateOf(ledger, "team-old", team), LedgerState::seen);
    EXPECT_EQ(stateOf(ledger, "team-undated", team), LedgerState::seen);
    // The section is stamped with the current poll, although its limit came from the previous one.
    EXPECT_EQ(ledger.owners.find(team)->seededAt, now);
}

TEST(LedgerSelect, FaxesWithoutOwnerGetTheEmptyOwnerKey) {
    PrintLedger ledger;
    ledger.select({fax("a", T0, std::nullopt)}, T0);
    EXPECT_NE(ledger.owners.find(identityDigest("")), nullptr);
}

TEST(LedgerSelect, AbandonedFaxesGetNoEntryAndDuplicatesOne) {
    PrintLedger ledger = polledOnce();
    const Selection s = ledger.select({fax("x", T0 + minutes(1), "user-1", "download_abandoned"),
                                       fax("dup", T0 + minutes(2)), fax("dup", T0 + minutes(2))},
                                      T0 + minutes(3));
    EXPECT_EQ(ids(s.toPrint), (std::vector<std::string>{"dup"}));
    EXPECT_FALSE(ledger.knows("x"));
    // The two entries are "old" from the first poll and one for "dup".
    EXPECT_EQ(ledger.owners.find(ownerKey)->entries.size(), 2u);
}

TEST(LedgerSelect, DuplicateInFirstRunIsSeededOnceButCounted) {
    PrintLedger ledger;
    const Selection s = ledger.select({fax("a", T0), fax("a", T0)}, T0);
    EXPECT_EQ(ledger.owners.find(ownerKey)->entries.size(), 1u);
    // The count follows the items of the listing, so it can exceed the number of entries.
    EXPECT_EQ(s.seededCount, 2);
}

TEST(LedgerDue, PendingAndRipeRetriesOldestFirst) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("b", T0 + minutes(2)), fax("a", T0 + minutes(1)), fax("c", T0 + minutes(3)),
                   fax("d", T0 + minutes(4))},
                  T0 + minutes(5));
    const FaxRef c{ownerKey, "c"};
    const FaxRef d{ownerKey, "d"};
    ledger.markDownloadFailed(c, T0 + minutes(5)); // retry at +5m30s
    ledger.claim(d, "office", 1);
    // The listing had "b" first, but "a" was received a minute earlier and leads. "c" is still
    // waiting for its retry time, and the claimed "d" is not offered at all.
    EXPECT_EQ(ids(ledger.due(T0 + minutes(5))), (std::vector<std::string>{"a", "b"}));
    // The retry time itself already counts as ripe.
    EXPECT_EQ(ids(ledger.due(T0 + minutes(5) + seconds(30))),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LedgerOutcomes, ThreeFailedPrintJobsGiveUp) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1))}, T0 + minutes(2));
    const FaxRef a{ownerKey, "a"};
    std::vector<std::pair<bool, LedgerState>> seen;
    for (int i = 0; i < 3; ++i) {
        ledger.claim(a, "office", 1);
        const bool gaveUp = ledger.markPrintFailed(a);
        seen.emplace_back(gaveUp, stateOf(ledger, "a"));
        if (!gaveUp) {
            // Unlike a failed download, a failed print job brings no wait: the fax is due again at
            // the same instant.
            EXPECT_EQ(ids(ledger.due(T0 + minutes(2))), std::vector<std::string>{"a"});
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, LedgerState>>{{false, LedgerState::retry},
                                                               {false, LedgerState::retry},
                                                               {true, LedgerState::gaveUp}}));
    EXPECT_EQ(ledger.owners.find(ownerKey)->entries.find("a")->gaveUpReason, GaveUpReason::print);
    EXPECT_TRUE(ledger.due(T0 + hours(1)).empty());
}

TEST(LedgerOutcomes, DownloadFailuresBackOffAndGiveUpAfterADay) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1))}, T0 + minutes(2));
    const FaxRef a{ownerKey, "a"};
    const Timestamp T = T0 + minutes(2);
    // The reference is read again after every call below, which relies on the ledger changing the
    // entry in place.
    const LedgerEntry& entry = *ledger.owners.find(ownerKey)->entries.find("a");
    EXPECT_FALSE(ledger.markDownloadFailed(a, T));
    EXPECT_EQ(entry.nextAttemptAt, T + seconds(30));
    EXPECT_FALSE(ledger.markDownloadFailed(a, T + seconds(30)));
    // Each wait starts at the latest failure: the second, at 30 seconds, adds 60 and gives 90; the
    // third, at 90, adds 120 and gives 210.
    EXPECT_EQ(entry.nextAttemptAt, T + seconds(90));
    EXPECT_FALSE(ledger.markDownloadFailed(a, T + seconds(90)));
    EXPECT_EQ(entry.nextAttemptAt, T + seconds(210));
    EXPECT_EQ(entry.firstDownloadFailureAt, T);
    // The day runs from the first failure at T, not from the latest one. One microsecond short of
    // 24 hours is still a retry, and the full 24 hours ends it.
    EXPECT_FALSE(ledger.markDownloadFailed(a, T + hours(24) - microseconds(1)));
    EXPECT_EQ(entry.state, LedgerState::retry);
    EXPECT_TRUE(ledger.markDownloadFailed(a, T + hours(24)));
    EXPECT_EQ(entry.state, LedgerState::gaveUp);
    EXPECT_EQ(entry.gaveUpReason, GaveUpReason::download);
    EXPECT_FALSE(entry.nextAttemptAt);
    EXPECT_EQ(entry.downloadFailures, 5);
}

TEST(LedgerOutcomes, BackoffDoublesFromThirtySecondsToHalfAnHour) {
    // From one failure on, the wait is 30 seconds doubled for each further one: the sixth gives
    // 960, and the seventh would give 1920 but is capped at 1800. Zero and negative counts get the
    // shortest wait, and a huge count has to reach the cap without overflowing.
    const std::pair<int, int> table[] = {{0, 30},   {1, 30},    {2, 60},  {3, 120},
                                         {4, 240},  {5, 480},   {6, 960}, {7, 1800},
                                         {8, 1800}, {40, 1800}, {-3, 30}, {1000000, 1800}};
    for (auto [n, secs] : table)
        EXPECT_EQ(PrintLedger::downloadBackoff(n), seconds(secs)) << n;
}

TEST(LedgerOutcomes, ReleaseReturnsAClaimToWhereItStood) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1)), fax("b", T0 + minutes(1))}, T0 + minutes(2));
    const FaxRef a{ownerKey, "a"};
    const FaxRef b{ownerKey, "b"};
    ledger.claim(a, "office", 1);
    ledger.release(a);
    // With no failed download behind it, the fax goes back to pending; "b" below has one and goes
    // back to retry.
    EXPECT_EQ(stateOf(ledger, "a"), LedgerState::pending);

    ledger.markDownloadFailed(b, T0 + minutes(2));
    ledger.claim(b, "office", 1);
    ledger.release(b);
    EXPECT_EQ(stateOf(ledger, "b"), LedgerState::retry);
    // The retry time set by the failed download does not come back with the release.
    EXPECT_FALSE(ledger.owners.find(ownerKey)->entries.find("b")->nextAttemptAt);

    // Only a claim is released.
    ledger.markGone(a);
    ledger.release(a);
    EXPECT_EQ(stateOf(ledger, "a"), LedgerState::gone);
}

TEST(LedgerOutcomes, AnUndoneClaimIsExactlyWhatItWas) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1))}, T0 + minutes(2));
    const FaxRef a{ownerKey, "a"};
    ledger.markDownloadFailed(a, T0 + minutes(2));
    // This has to be a copy, since a reference would change along with the entry and the
    // comparison would prove nothing.
    const LedgerEntry before = *ledger.owners.find(ownerKey)->entries.find("a");
    EXPECT_EQ(ledger.claim(a, "office", 1), LedgerState::retry);
    // undoClaim has to be told the earlier state, which claim returned. In contrast to release, it
    // keeps the retry time, here T0 plus 2 minutes 30 seconds, so the entry equals its copy in
    // full.
    ledger.undoClaim(a, LedgerState::retry);
    EXPECT_EQ(*ledger.owners.find(ownerKey)->entries.find("a"), before);
    EXPECT_EQ(ledger.claim({ownerKey, "unknown"}, "office", 1), std::nullopt);
}

// Counters of a file at or beyond the limits of a whole number, or below zero.
// Only an open claim names a printer and a job: whatever settles it forgets them.
TEST(LedgerOutcomes, EverySettledClaimForgetsItsPrinterAndJob) {
    const Timestamp now = T0 + hours(1);
    // These are the ways out of an open claim. The fax is pending before the claim, so that is the
    // state undoClaim gets; the last step ignores the reference, because recovery goes through the
    // whole ledger.
    const std::function<void(PrintLedger&, const FaxRef&)> settle[] = {
        [](PrintLedger& l, const FaxRef& r) { l.release(r); },
        [](PrintLedger& l, const FaxRef& r) { l.undoClaim(r, LedgerState::pending); },
        [&](PrintLedger& l, const FaxRef& r) { l.markPrinted(r, now, std::nullopt, 1); },
        [](PrintLedger& l, const FaxRef& r) { l.markPrintFailed(r); },
        [&](PrintLedger& l, const FaxRef& r) { l.markUncertain(r, now); },
        [&](PrintLedger& l, const FaxRef&) { l.recoverInterruptedClaims(now); },
    };
    for (const auto& step : settle) {
        // Every step needs a ledger of its own, as the one before has already settled its claim.
        PrintLedger ledger = polledOnce();
        ledger.select({fax("a", T0 + minutes(1))}, T0 + minutes(2));
        const FaxRef a{ownerKey, "a"};
        ledger.claim(a, "office", 12);
        step(ledger, a);
        const LedgerEntry& entry = *ledger.owners.find(ownerKey)->entries.find("a");
        EXPECT_NE(entry.state, LedgerState::claimed);
        EXPECT_EQ(entry.claimPrinterId, std::nullopt);
        EXPECT_EQ(entry.claimJobId, std::nullopt);
    }
}

TEST(LedgerOutcomes, CountersReadIntoTheirRangeAndNeverWrap) {
    constexpr int most = std::numeric_limits<int>::max();
    struct Case {
        const char* counter; // the entry's key and value as in the file
        bool printFailure;   // else a download failure
        int countAfter;
        bool gaveUp;
        LedgerState stateAfter;
    };
    // A count too large for an int is held at the maximum, and one more failure leaves it there. A
    // negative count reads as zero, so the next failure makes it 1. At the maximum a print failure
    // gives up, being past three, but a download failure stays in retry, because there the elapsed
    // time decides and not the count.
    const Case cases[] = {
        {R"("a":2147483647)", true, most, true, LedgerState::gaveUp},
        {R"("a":1e300)", true, most, true, LedgerState::gaveUp},
        {R"("a":99999999999999999999)", true, most, true, LedgerState::gaveUp},
        {R"("a":-5)", true, 1, false, LedgerState::retry},
        {R"("d":2147483647)", false, most, false, LedgerState::retry},
        {R"("d":-7)", false, 1, false, LedgerState::retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        const Timestamp now = T0 + minutes(5);
        // The counter is spliced into the text as it would stand in the file, since values such as
        // 1e300 could not be set through an int field.
        PrintLedger ledger = PrintLedger::fromJson(parseJson(
            R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T12:00:00.000Z","owners":{")" + ownerKey +
            R"(":{"seededAt":"2026-03-05T12:00:00.000Z","entries":{"a":{"s":"retry",)" + c.counter +
            "}}}}}"));
        const FaxRef a{ownerKey, "a"};
        const LedgerEntry& entry = *ledger.owners.find(ownerKey)->entries.find("a");
        EXPECT_GE(std::min(entry.printAttempts, entry.downloadFailures), 0) << "read as none";
        const bool gaveUp =
            c.printFailure ? ledger.markPrintFailed(a) : ledger.markDownloadFailed(a, now);
        EXPECT_EQ(gaveUp, c.gaveUp);
        EXPECT_EQ(entry.state, c.stateAfter);
        EXPECT_EQ(c.printFailure ? entry.printAttempts : entry.downloadFailures, c.countAfter);
        if (!c.printFailure) {
            // At the maximum this is the capped half hour; for the count that began at -7 it is 30
            // seconds.
            EXPECT_EQ(entry.nextAttemptAt, now + PrintLedger::downloadBackoff(c.countAfter));
        }
    }
    // A count read below zero still gives the fax its three print jobs.
    PrintLedger ledger = PrintLedger::fromJson(parseJson(
        R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T12:00:00.000Z","owners":{")" + ownerKey +
        R"(":{"seededAt":"2026-03-05T12:00:00.000Z","entries":{"a":{"s":"retry","a":-100}}}}})"));
    const FaxRef a{ownerKey, "a"};
    EXPECT_FALSE(ledger.markPrintFailed(a));
    EXPECT_FALSE(ledger.markPrintFailed(a));
    EXPECT_TRUE(ledger.markPrintFailed(a));
}

TEST(LedgerOutcomes, PrintedRecordsSenderAndPagesAndKeepsCounters) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1))}, T0 + minutes(2));
    const FaxRef a{ownerKey, "a"};
    ledger.markDownloadFailed(a, T0 + minutes(2));
    ledger.claim(a, "office", 1);
    ledger.markPrinted(a, T0 + minutes(3), "+15550100", 4);
    const LedgerEntry& e = *ledger.owners.find(ownerKey)->entries.find("a");
    EXPECT_EQ(e.state, LedgerState::printed);
    EXPECT_EQ(e.printedAt, T0 + minutes(3));
    EXPECT_FALSE(e.nextAttemptAt);
    EXPECT_EQ(e.fromNumber, "+15550100");
    EXPECT_EQ(e.pageCount, 4);
    // Success clears the retry time but leaves the record of earlier download trouble in place.
    EXPECT_EQ(e.downloadFailures, 1);
    EXPECT_EQ(e.firstDownloadFailureAt, T0 + minutes(2));
}

TEST(LedgerOutcomes, AbandonedAndGoneAreFinal) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1)), fax("b", T0 + minutes(1))}, T0 + minutes(2));
    ledger.markDownloadFailed({ownerKey, "a"}, T0 + minutes(2));
    // One failed download is enough here: abandoning ends the fax at once, without the day that
    // repeated failures are given.
    ledger.markAbandoned({ownerKey, "a"});
    ledger.markGone({ownerKey, "b"});
    const LedgerEntry& a = *ledger.owners.find(ownerKey)->entries.find("a");
    EXPECT_EQ(a.state, LedgerState::gaveUp);
    EXPECT_EQ(a.gaveUpReason, GaveUpReason::download);
    EXPECT_FALSE(a.nextAttemptAt);
    EXPECT_EQ(a.downloadFailures, 1);
    EXPECT_EQ(stateOf(ledger, "b"), LedgerState::gone);
    EXPECT_TRUE(ledger.due(T0 + hours(2)).empty());
}

TEST(LedgerOutcomes, UnknownReferencesChangeNothing) {
    PrintLedger ledger = polledOnce();
    const std::string before = ledger.toJsonText();
    // The references miss in different ways: the first has a known owner but an unknown id, the
    // second a known id under an owner key that has no section.
    for (const FaxRef& ref : {FaxRef{ownerKey, "nope"}, FaxRef{"0000000000000000", "old"}}) {
        ledger.claim(ref, "office", 1);
        ledger.release(ref);
        ledger.markPrinted(ref, T0, "1", 1);
        EXPECT_FALSE(ledger.markPrintFailed(ref));
        EXPECT_FALSE(ledger.markDownloadFailed(ref, T0));
        ledger.markGone(ref);
        ledger.markAbandoned(ref);
    }
    EXPECT_EQ(ledger.toJsonText(), before);
    EXPECT_TRUE(ledger.knows("old"));
    EXPECT_FALSE(ledger.knows("nope"));
}

TEST(LedgerPrune, ForgetsSettledFaxesAfterNinetyDaysAndRemembersTheHighWater) {
    PrintLedger ledger;
    const Timestamp start = T0 - days(100);
    // This sets the seeding time 100 days back, so the limit lies ten minutes before that and the
    // dated faxes of the next listing are all new enough to be pending.
    ledger.select({fax("seed", start - days(5))}, start);
    ledger.select({fax("p91", T0 - days(91)), fax("p95", T0 - days(95)), fax("r99", T0 - days(99)),
                   fax("undated", std::nullopt), fax("recent", T0 - days(10))},
                  start + minutes(1));
    // p91 and p95 were pending and print; r99 keeps failing; recent prints.
    for (const char* id : {"p91", "p95", "recent"}) {
        ledger.claim({ownerKey, id}, "office", 1);
        // Printed only nine days ago, yet p91 and p95 are pruned below: age is measured from when
        // a fax was received, not from when it was printed.
        ledger.markPrinted({ownerKey, id}, T0 - days(9), std::nullopt, 1);
    }
    ledger.markDownloadFailed({ownerKey, "r99"}, T0);

    EXPECT_EQ(ledger.prune(T0), 3); // seed, p91, p95
    const OwnerSection& section = *ledger.owners.find(ownerKey);
    // The mark is the latest receive time among the forgotten faxes: of 105, 95 and 91 days ago,
    // the last.
    EXPECT_EQ(section.highWater, T0 - days(91));
    EXPECT_FALSE(section.entries.contains("p91"));
    // At 99 days it is past the limit but still in retry, and forgetting it would lose a fax that
    // has not been printed.
    EXPECT_TRUE(section.entries.contains("r99"));
    // Without a receive time it has no age to measure, so it stays.
    EXPECT_TRUE(section.entries.contains("undated"));
    EXPECT_TRUE(section.entries.contains("recent"));

    // The forgotten fax shows up again: it is not printed twice.
    const Selection again = ledger.select({fax("p91", T0 - days(91))}, T0 + minutes(1));
    // By the seeding time alone this fax would count as new and print again. The high-water mark
    // stops it, because its receive time is not later than the mark.
    EXPECT_TRUE(again.toPrint.empty());
    EXPECT_EQ(stateOf(ledger, "p91"), LedgerState::seen);
    // It is forgotten again at the next prune, and the mark stays where it was.
    EXPECT_EQ(ledger.prune(T0), 1);
    EXPECT_EQ(section.highWater, T0 - days(91));
}

TEST(LedgerPrune, ExactlyNinetyDaysIsKeptAndSectionsStay) {
    PrintLedger ledger;
    ledger.select({fax("a", T0 - days(90))}, T0 - days(90));
    EXPECT_EQ(ledger.prune(T0), 0);
    // An entry has to be older than ninety days, so a single microsecond more makes the
    // difference.
    EXPECT_EQ(ledger.prune(T0 + microseconds(1)), 1);
    // The section outlives its last entry, and with it the seeding time and the high-water mark
    // that later selections depend on.
    EXPECT_NE(ledger.owners.find(ownerKey), nullptr);
}

TEST(LedgerRecovery, InterruptedClaimsBecomeUncertainAndAreNeverDue) {
    PrintLedger ledger = polledOnce();
    ledger.select({fax("a", T0 + minutes(1)), fax("b", T0 + minutes(2))}, T0 + minutes(3));
    LedgerEntry& b = *ledger.owners.find(ownerKey)->entries.find("b");
    ledger.claim({ownerKey, "a"}, "office", 1);
    ledger.claim({ownerKey, "b"}, "office", 1);
    // Gives one claim a print time of its own, to show that recovery fills in only a missing one:
    // "a" gets the time of the recovery and "b" keeps T0.
    b.printedAt = T0;
    const auto ids = ledger.recoverInterruptedClaims(T0 + hours(1));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ledger.owners.find(ownerKey)->entries.find("a")->printedAt, T0 + hours(1));
    EXPECT_EQ(b.printedAt, T0);
    EXPECT_EQ(b.state, LedgerState::printedUncertain);
    EXPECT_TRUE(ledger.due(T0 + hours(2)).empty());
    // The first recovery left no open claims, so running it again finds nothing.
    EXPECT_TRUE(ledger.recoverInterruptedClaims(T0 + hours(2)).empty());
}

TEST(LedgerHistory, TwentyNewestPrintedFaxes) {
    PrintLedger ledger = polledOnce();
    std::vector<ReceivedFax> listing;
    for (int i = 0; i < 25; ++i)
        listing.push_back(fax("f" + std::to_string(i), T0 + seconds(i + 1)));
    ledger.select(listing, T0 + minutes(1));
    for (int i = 0; i < 25; ++i) {
        // Printed in an order unlike the listing's, so the sort is what decides.
        const int id = (i * 7) % 25;
        ledger.claim({ownerKey, "f" + std::to_string(id)}, "office", 1);
        ledger.markPrinted({ownerKey, "f" + std::to_string(id)}, T0 + minutes(2) + seconds(i),
                           std::to_string(id), id);
    }
    ledger.claim({ownerKey, "old"}, "office", 1); // an uncertain print is not history
    ledger.recoverInterruptedClaims(T0 + hours(1));

    const auto history = ledger.printedHistory();
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history.front().printedAt, T0 + minutes(2) + seconds(24));
    // The prints carry offsets of 0 to 24 seconds; keeping the newest twenty leaves 24 down to 5
    // and drops the first five.
    EXPECT_EQ(history.back().printedAt, T0 + minutes(2) + seconds(5));
    for (std::size_t i = 1; i < history.size(); ++i)
        EXPECT_GT(*history[i - 1].printedAt, *history[i].printedAt);
}

} // namespace
} // namespace telvora
