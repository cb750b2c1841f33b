/*
 * Pins the stored JSON form of the print ledger from both sides: text is parsed and its fields
 * compared, and ledgers built in memory are written out and compared byte for byte. Whole ledgers
 * go through read(), which joins the JSON parser to the ledger's own reader, while tests of single
 * entries call the entry's fromJson and toJson directly. Broken texts are told apart by their
 * exact error message. The identity tests cover the digest that serves as owner key and what
 * adopting an account does to a ledger's content.
 */
#include "common/iso8601.h"
#include "ledger/print_ledger.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

PrintLedger read(const std::string& text) {
    return PrintLedger::fromJson(parseJson(text));
}

// Gives the error message, or "accepted" when the text loads, so a text that should have failed
// shows up as a plain mismatch of strings. Only LedgerFormatError is caught; another exception
// escapes and fails the test.
std::string rejection(const std::string& text) {
    try {
        read(text);
    } catch (const LedgerFormatError& e) {
        return e.what();
    }
    return "accepted";
}

// The worked example: an account that has polled, one owner, a printed fax and one in retry.
std::string workedExample() {
    // The owner key digests the bare user, the ledger's identity digests "prod|user-1", so the two
    // differ for the same person.
    const std::string owner = identityDigest("user-1");
    // Key order, three-digit milliseconds and the lack of spaces must be just what the writer
    // produces, because the round trip compares bytes.
    return R"({"v":4,"identity":")" + identityDigest("prod|user-1") +
           R"(","lastSuccessfulPollAt":"2026-03-05T14:07:09.120Z","owners":{")" + owner +
           R"(":{"seededAt":"2026-02-27T08:00:01.004Z","entries":{)"
           R"("fax-1":{"s":"printed","r":"2026-03-05T13:58:40.000Z","p":"2026-03-05T14:00:12.345Z","f":"+1 555 010 0199","pg":3},)"
           R"("fax-2":{"s":"retry","r":"2026-03-05T14:05:00.000Z","d":2,"df":"2026-03-05T14:06:10.000Z","n":"2026-03-05T14:08:10.000Z"}}}}})";
}

TEST(LedgerFormat, FreshLedgerIsVersionAndEmptyOwners) {
    // An absent identity and poll time leave no key behind, but owners is written even when empty:
    // the reader refuses a ledger without it.
    EXPECT_EQ(PrintLedger().toJsonText(), R"({"v":4,"owners":{}})");
    const PrintLedger back = read(R"({"v":4,"owners":{}})");
    EXPECT_EQ(back, PrintLedger());
}

TEST(LedgerFormat, WorkedExampleRoundTripsByteForByte) {
    const std::string text = workedExample();
    const PrintLedger ledger = read(text);
    EXPECT_EQ(ledger.toJsonText(), text);

    const OwnerSection& section = *ledger.owners.find(identityDigest("user-1"));
    const LedgerEntry& printed = *section.entries.find("fax-1");
    EXPECT_EQ(printed.state, LedgerState::printed);
    EXPECT_EQ(printed.pageCount, 3);
    // The last argument counts microseconds, so .345 s is 345000.
    EXPECT_EQ(printed.printedAt, fromUtc(2026, 3, 5, 14, 0, 12, 345000));
    const LedgerEntry& retry = *section.entries.find("fax-2");
    EXPECT_EQ(retry.downloadFailures, 2);
    // fax-2 has no "a" key, and a missing counter reads as zero.
    EXPECT_EQ(retry.printAttempts, 0);
    EXPECT_EQ(retry.nextAttemptAt, fromUtc(2026, 3, 5, 14, 8, 10));
    EXPECT_FALSE(section.highWater);
}

TEST(LedgerFormat, EntryKeysInOrderWithEmptyOnesLeftOut) {
    // Each field gets its own value, so two keys swapped in the writer would show. The fields are
    // set in another order than they are written: "f" and "pg" come last in the text.
    LedgerEntry full;
    full.state = LedgerState::gaveUp;
    full.fromNumber = "555";
    full.pageCount = 7;
    full.receivedAt = fromUtc(2026, 1, 1);
    full.printedAt = fromUtc(2026, 1, 2);
    full.printAttempts = 3;
    full.downloadFailures = 1;
    // Whole milliseconds are written with three digits, but 120456 microseconds would lose 456
    // that way, so this time gets six: .120456.
    full.firstDownloadFailureAt = fromUtc(2026, 1, 3, 0, 0, 0, 120456);
    full.nextAttemptAt = fromUtc(2026, 1, 4);
    full.gaveUpReason = GaveUpReason::print;
    EXPECT_EQ(
        dumpCompact(full.toJson()),
        R"({"s":"gaveUp","r":"2026-01-01T00:00:00.000Z","p":"2026-01-02T00:00:00.000Z","a":3,"d":1,)"
        R"("df":"2026-01-03T00:00:00.120456Z","n":"2026-01-04T00:00:00.000Z","g":"print","f":"555","pg":7})");

    // The state is written even for a default entry, since the reader rejects an entry without
    // one.
    EXPECT_EQ(dumpCompact(LedgerEntry{}.toJson()), R"({"s":"seen"})");
    EXPECT_EQ(LedgerEntry::fromJson(full.toJson()), full);
}

TEST(LedgerFormat, ZeroCountersAreNotWrittenAndReadAsZero) {
    // An explicit zero is accepted but not written back, so such a text does not survive a round
    // trip byte for byte.
    const LedgerEntry e = LedgerEntry::fromJson(parseJson(R"({"s":"retry","a":0,"d":0})"));
    EXPECT_EQ(e.printAttempts, 0);
    EXPECT_EQ(dumpCompact(e.toJson()), R"({"s":"retry"})");
    // A fraction in a counter is dropped, not rounded and not refused: 2.9 becomes 2.
    EXPECT_EQ(LedgerEntry::fromJson(parseJson(R"({"s":"retry","a":2.9,"pg":4.5})")).printAttempts,
              2);
}

TEST(LedgerFormat, EveryStateAndReasonIsStoredByName) {
    // Names keep stored files independent of the enum's numbering. Renaming one here would make
    // existing ledgers fail with "unknown ledger state".
    for (const char* name :
         {"seen", "pending", "claimed", "printed", "printedUncertain", "retry", "gaveUp", "gone"}) {
        const std::string text = std::string(R"({"s":")") + name + R"("})";
        EXPECT_EQ(dumpCompact(LedgerEntry::fromJson(parseJson(text)).toJson()), text);
    }
    // A null reason counts as no reason, while an unknown name or a number in its place makes the
    // entry bad.
    EXPECT_EQ(LedgerEntry::fromJson(parseJson(R"({"s":"gaveUp","g":"download"})")).gaveUpReason,
              GaveUpReason::download);
    EXPECT_FALSE(LedgerEntry::fromJson(parseJson(R"({"s":"gaveUp","g":null})")).gaveUpReason);
}

TEST(LedgerFormat, ReaderRejectsEachBrokenRule) {
    // Cases with an owner carry a valid poll time, otherwise they could be refused for its absence
    // and not for the rule under test.
    const std::string poll = R"("lastSuccessfulPollAt":"2026-03-05T14:07:09.120Z",)";
    // Wraps one entry in a ledger that is valid in every other respect, so the entry alone decides
    // the error.
    const auto withEntry = [&](const std::string& entry) {
        return R"({"v":4,)" + poll +
               R"("owners":{"k":{"seededAt":"2026-02-27T08:00:01.004Z","entries":{"f":)" + entry +
               "}}}}";
    };
    struct Case {
        std::string text;
        const char* error;
    };
    // The cases go from the outside in: version, owners, owner section, entry. State names are
    // case-sensitive, and a missing or non-text state gives the same error as an unknown one. The
    // poll time is required only once there is an owner: an empty owners object loads without it,
    // the same ledger with owner "k" does not.
    const Case cases[] = {
        {"[]", "not a print ledger"},
        {R"({"owners":{}})", "not a print ledger"},
        {R"({"v":3,"owners":{}})", "not a print ledger"},
        {R"({"v":5,"owners":{}})", "not a print ledger"},
        {R"({"v":"4","owners":{}})", "not a print ledger"},
        {R"({"v":4})", "owners missing"},
        {R"({"v":4,"owners":[]})", "owners missing"},
        {R"({"v":4,)" + poll + R"("owners":{"k":[]}})", "bad owner section"},
        {R"({"v":4,)" + poll + R"("owners":{"k":{"seededAt":"2026-02-27T08:00:01.004Z"}}})",
         "bad owner section"},
        {R"({"v":4,)" + poll + R"("owners":{"k":{"seededAt":"soon","entries":{}}}})",
         "bad owner section"},
        {R"({"v":4,)" + poll + R"("owners":{"k":{"seededAt":5,"entries":{}}}})",
         "bad owner section"},
        {R"({"v":4,)" + poll +
             R"("owners":{"k":{"seededAt":"2026-02-27T08:00:01.004Z","entries":[]}}})",
         "bad owner section"},
        {withEntry("[]"), "bad entry"},
        {withEntry(R"("printed")"), "bad entry"},
        {withEntry(R"({"s":"Printed"})"), "unknown ledger state"},
        {withEntry(R"({"s":"done"})"), "unknown ledger state"},
        {withEntry(R"({})"), "unknown ledger state"},
        {withEntry(R"({"s":1})"), "unknown ledger state"},
        {withEntry(R"({"s":"gaveUp","g":"paper"})"), "bad entry"},
        {withEntry(R"({"s":"gaveUp","g":1})"), "bad entry"},
        {withEntry(R"({"s":"retry","a":"1"})"), "bad entry"},
        {withEntry(R"({"s":"retry","d":true})"), "bad entry"},
        {withEntry(R"({"s":"printed","pg":"3"})"), "bad entry"},
        {withEntry(R"({"s":"printed","f":5551234})"), "bad entry"},
        {R"({"v":4,"owners":{"k":{"seededAt":"2026-02-27T08:00:01.004Z","entries":{}}}})",
         "lastSuccessfulPollAt missing"},
        {R"({"v":4,"lastSuccessfulPollAt":"later","owners":{"k":{"seededAt":"2026-02-27T08:00:01.004Z","entries":{}}}})",
         "lastSuccessfulPollAt missing"},
        {R"({"v":4,"identity":7,"owners":{}})", "not a print ledger"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rejection(c.text), c.error) << c.text;
}

TEST(LedgerFormat, LenientWhereTheFormatAllowsIt) {
    // Bad times only make the field absent; unknown keys are dropped; a whole-number 4.0 is 4.
    const PrintLedger ledger = read(
        R"({"v":4.0,"identity":null,"extra":[1],"lastSuccessfulPollAt":"2026-03-05T14:07:09.120Z",)"
        R"("owners":{"k":{"seededAt":"2026-02-27","highWater":"nope","entries":{)"
        R"("f":{"s":"retry","r":"garbage","n":17,"x":"ignored"}}}}})");
    EXPECT_FALSE(ledger.identity);
    const OwnerSection& section = *ledger.owners.find("k");
    EXPECT_FALSE(section.highWater);
    const LedgerEntry& entry = *section.entries.find("f");
    EXPECT_FALSE(entry.receivedAt);
    EXPECT_FALSE(entry.nextAttemptAt);
    // A date without a time is accepted for seededAt. The expected text runs it through parseIso
    // and formatIso, so this test does not fix which instant such a date means.
    EXPECT_EQ(
        ledger.toJsonText(),
        R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T14:07:09.120Z","owners":{"k":{"seededAt":")" +
            formatIso(*parseIso("2026-02-27")) + R"(","entries":{"f":{"s":"retry"}}}}})");

    // With no owners, an unreadable poll time is merely absent; with an owner it would be an
    // error.
    EXPECT_EQ(read(R"({"v":4,"owners":{},"lastSuccessfulPollAt":"x"})").lastSuccessfulPollAt,
              std::nullopt);
}

// A claim names the printer and the job its fax went to, after every other key. A file written
// before claims did so still loads (its claim names neither), and so does one whose names are of
// the wrong kind: a claim that names nothing is judged as one whose job can be anywhere.
TEST(LedgerFormat, AClaimNamesItsPrinterAndJobAndReadsLenientlyWithout) {
    LedgerEntry claimed;
    claimed.state = LedgerState::claimed;
    claimed.receivedAt = fromUtc(2026, 1, 1);
    claimed.claimPrinterId = "Office/duplex";
    claimed.claimJobId = 4711;
    const std::string text = dumpCompact(claimed.toJson());
    EXPECT_EQ(text,
              R"({"s":"claimed","r":"2026-01-01T00:00:00.000Z","cp":"Office/duplex","cj":4711})");
    EXPECT_EQ(LedgerEntry::fromJson(parseJson(text)), claimed);

    // Printer and job are read independently, so one can be present without the other. A job id
    // must be a positive whole number that fits an int: 0, -3, 7.5 and 99999999999 (above
    // 2147483647) all read as none. Unlike the counters, 7.5 is not cut to 7.
    const struct {
        const char* entry;
        std::optional<std::string> printerId;
        std::optional<int> jobId;
    } cases[] = {
        {R"({"s":"claimed"})", std::nullopt, std::nullopt},
        {R"({"s":"claimed","cp":"Office"})", "Office", std::nullopt},
        {R"({"s":"claimed","cp":7,"cj":"7"})", std::nullopt, std::nullopt},
        {R"({"s":"claimed","cp":null,"cj":7.5})", std::nullopt, std::nullopt},
        {R"({"s":"claimed","cj":0})", std::nullopt, std::nullopt},
        {R"({"s":"claimed","cj":-3})", std::nullopt, std::nullopt},
        {R"({"s":"claimed","cj":99999999999})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Loading a whole ledger shows that a bad claim costs neither the entry nor the file
        // around it.
        const PrintLedger ledger =
            read(std::string(R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T14:07:09.120Z",)") +
                 R"("owners":{"k":{"seededAt":"2026-02-27T08:00:01.004Z","entries":{"f":)" +
                 c.entry + "}}}}");
        const LedgerEntry& entry = *ledger.owners.find("k")->entries.find("f");
        EXPECT_EQ(entry.state, LedgerState::claimed) << c.entry;
        EXPECT_EQ(entry.claimPrinterId, c.printerId) << c.entry;
        EXPECT_EQ(entry.claimJobId, c.jobId) << c.entry;
    }
}

TEST(LedgerFormat, TimesWithOffsetsAreStoredInUtc) {
    // Both offsets lead to the same hour: 10:00 at +02:00 and 03:00 at -05:00 are 08:00 UTC. The
    // half second is padded to .500, while one microsecond needs all six digits.
    const PrintLedger ledger = read(
        R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T10:00:00.5+02:00","owners":{"k":{)"
        R"("seededAt":"2026-03-05T03:00:00-05:00","entries":{"f":{"s":"seen","r":"2026-03-05T08:00:00.000001+00:00"}}}}})");
    EXPECT_EQ(
        ledger.toJsonText(),
        R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T08:00:00.500Z","owners":{"k":{)"
        R"("seededAt":"2026-03-05T08:00:00.000Z","entries":{"f":{"s":"seen","r":"2026-03-05T08:00:00.000001Z"}}}}})");
}

TEST(LedgerIdentity, DigestIsSixteenHexCharactersOfSha256) {
    // Sixteen hex characters are the first 8 of the digest's 32 bytes. Stored owner keys and
    // identities depend on this cut, so changing it would orphan existing ledgers.
    EXPECT_EQ(identityDigest(""), "e3b0c44298fc1c14");
    EXPECT_EQ(identityDigest("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(identityDigest("prod|unknown").size(), 16u);
    EXPECT_NE(identityDigest("prod|user-1"), identityDigest("user-1"));
}

TEST(LedgerIdentity, AdoptKeepsOwnAccountAndEmptiesForAnother) {
    PrintLedger ledger = read(workedExample());
    const std::string own = identityDigest("prod|user-1");
    // The result tells whether earlier content was discarded, not whether the identity was set.
    EXPECT_FALSE(ledger.adopt(own));
    EXPECT_EQ(ledger.toJsonText(), workedExample());

    // Another account takes the poll time away along with the owners, so nothing of the first
    // account remains.
    EXPECT_TRUE(ledger.adopt(identityDigest("prod|user-2")));
    EXPECT_EQ(ledger.toJsonText(),
              R"({"v":4,"identity":")" + identityDigest("prod|user-2") + R"(","owners":{}})");

    PrintLedger fresh;
    // There was nothing to discard, hence false, yet the ledger now belongs to this account.
    EXPECT_FALSE(fresh.adopt(own));
    EXPECT_EQ(fresh.identity, own);

    // A ledger that polled without an identity still belongs to somebody: adopting clears it.
    PrintLedger anonymous(std::nullopt, fromUtc(2026, 3, 1));
    EXPECT_TRUE(anonymous.adopt(own));
    EXPECT_FALSE(anonymous.lastSuccessfulPollAt);
}

} // namespace
} // namespace telvora

namespace telvora {
namespace {

// The ledger has two routes to text: toJsonText, and toJson followed by dumpCompact. They must
// agree on every byte, so a change to keys, order or escaping has to reach both.
TEST(LedgerFormat, TextWriterAgreesWithTheDocumentForAwkwardTexts) {
    PrintLedger ledger(std::string("id\"with\\quotes"), fromUtc(2026, 3, 5, 1, 2, 3, 4));
    OwnerSection section{fromUtc(2026, 1, 1), {}, fromUtc(2025, 12, 1, 0, 0, 0, 500)};
    // Each text serves as a sender number and as part of an entry key. The ninth is not valid
    // UTF-8: 0xFF never occurs in it and 0xC3 lacks its second byte. The test asks only that both
    // routes treat it alike.
    const std::string awkward[] = {"plain",       "tab\there",
                                   "new\nline",   "quote\"",
                                   "back\\slash", "ctrl\x01\x1f",
                                   "del\x7f",     "caf\xC3\xA9 \xE2\x80\x94",
                                   "bad\xFF\xC3", ""};
    // n runs from 0 to 9, which visits all eight states and gives page counts from -3 to 6, so
    // negative and zero counts are compared too.
    int n = 0;
    for (const std::string& text : awkward) {
        LedgerEntry e;
        e.state = static_cast<LedgerState>(n % 8);
        e.fromNumber = text;
        e.pageCount = n - 3;
        e.printAttempts = n % 3;
        e.downloadFailures = n % 2;
        e.receivedAt = fromUtc(2026, 2, 1 + n, n, n, n, n * 1000);
        if (n % 2)
            e.gaveUpReason = GaveUpReason::download;
        // The number keeps keys distinct and gives the empty text the key "9". The increment sits
        // here because the lines above still need the old n.
        section.entries.insertOrAssign(text + std::to_string(n++), e);
    }
    ledger.owners.insertOrAssign("k\u00e9y", section);
    // A second owner without entries or high water brings in the separator between owners and an
    // empty entries object.
    ledger.owners.insertOrAssign("second", OwnerSection{fromUtc(2026, 1, 2), {}, std::nullopt});
    EXPECT_EQ(ledger.toJsonText(), dumpCompact(ledger.toJson()));
    EXPECT_EQ(PrintLedger().toJsonText(), dumpCompact(PrintLedger().toJson()));
}

} // namespace
} // namespace telvora
