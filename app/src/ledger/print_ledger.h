#pragma once

#include "common/json.h"
#include "common/ordered_map.h"
#include "common/timestamp.h"
#include "inbox/received_fax.h"
#include "ledger/print_ledger_types.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace telvora {

// A ledger file that breaks the format; the store treats every such file as unreadable.
class LedgerFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first 16 lowercase hexadecimal characters of the SHA-256 of the text's UTF-8 bytes.
std::string identityDigest(std::string_view text);

// What the ledger knows of one fax.
struct LedgerEntry {
    LedgerState state = LedgerState::seen;
    std::optional<std::string> fromNumber;
    std::optional<int> pageCount;
    std::optional<Timestamp> receivedAt;
    std::optional<Timestamp> printedAt;
    int printAttempts = 0;
    int downloadFailures = 0;
    std::optional<Timestamp> firstDownloadFailureAt;
    std::optional<Timestamp> nextAttemptAt;
    std::optional<GaveUpReason> gaveUpReason;
    // While claimed: the printer the fax's job was created on and the job's number there, so
    // that recovery asks that printer about that job. Absent in a claim written by a version
    // that did not record them: its job, if any, can be anywhere.
    std::optional<std::string> claimPrinterId;
    std::optional<int> claimJobId;

    Json toJson() const;
    static LedgerEntry fromJson(const Json& value);

    bool operator==(const LedgerEntry&) const = default;
};

// The faxes of one inbox owner.
struct OwnerSection {
    Timestamp seededAt;
    OrderedMap<LedgerEntry> entries;
    std::optional<Timestamp> highWater;

    Json toJson() const;
    static OwnerSection fromJson(const Json& value);

    bool operator==(const OwnerSection&) const = default;
};

// What one inbox listing changed.
struct Selection {
    std::vector<FaxRef> toPrint;
    std::optional<SeedReason> seedReason;
    int seededCount = 0;
};

// The program's memory of every fax it has looked at, per inbox owner. It decides which faxes get
// printed and records each attempt, so that every fax prints exactly once across restarts.
// Every decision is synchronous and never fails; a FaxRef the ledger does not hold is a no-op.
class PrintLedger {
public:
    static constexpr int formatVersion = 4;
    static constexpr std::chrono::seconds seedingSlack{600};
    static constexpr int printGiveUp = 3;
    static constexpr std::chrono::hours downloadGiveUp{24};
    static constexpr std::chrono::seconds pruneAge{7'776'000};
    static constexpr std::size_t historyLength = 20;

    explicit PrintLedger(std::optional<std::string> identity = std::nullopt,
                         std::optional<Timestamp> lastSuccessfulPollAt = std::nullopt,
                         OrderedMap<OwnerSection> owners = {});

    std::optional<std::string> identity;
    std::optional<Timestamp> lastSuccessfulPollAt;
    OrderedMap<OwnerSection> owners;

    // Binds the ledger to an account; another account empties it. True when the caller must save.
    bool adopt(const std::string& newIdentity);

    Json toJson() const;
    std::string toJsonText() const;
    // Throws LedgerFormatError naming the first rule the value breaks.
    static PrintLedger fromJson(const Json& value);

    Selection select(const std::vector<ReceivedFax>& listing, Timestamp now);
    std::vector<FaxRef> due(Timestamp now) const;
    // Answers the state the entry had, so a claim that could not be written can be undone. The
    // claim records the printer and the number of the job created for the fax.
    std::optional<LedgerState> claim(const FaxRef& ref, const std::string& printerId, int jobId);
    // Puts a claim that never reached the disk back to the state it came from.
    void undoClaim(const FaxRef& ref, LedgerState previous);
    void release(const FaxRef& ref);
    void markPrinted(const FaxRef& ref, Timestamp now, const std::optional<std::string>& fromNumber,
                     std::optional<int> pageCount);
    bool markPrintFailed(const FaxRef& ref);
    bool markDownloadFailed(const FaxRef& ref, Timestamp now);
    static std::chrono::seconds downloadBackoff(int failures);
    void markGone(const FaxRef& ref);
    void markAbandoned(const FaxRef& ref);
    bool knows(std::string_view faxId) const;
    int prune(Timestamp now);
    std::vector<std::string> recoverInterruptedClaims(Timestamp now);
    // A claim whose job may or may not have printed becomes an uncertain print, never retried.
    void markUncertain(const FaxRef& ref, Timestamp now);
    std::vector<LedgerEntry> printedHistory() const;

    bool operator==(const PrintLedger&) const = default;

private:
    LedgerEntry* _at(const FaxRef& ref);
    static void _settle(LedgerEntry& entry, LedgerState state);
};

} // namespace telvora
