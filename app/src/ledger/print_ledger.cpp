/*
 * Keeps the record of what happened to each fax, so that repeated polls do not print it again. A
 * poll passes its listing to select, which records unknown faxes as pending or seen, and due lists
 * those that are ready. A claim marks an entry as being printed, and the outcome methods move it
 * on to printed, retry, given up or uncertain. Old settled entries are pruned, leaving a time line
 * per owner that stands in for them. The JSON text has one writer, and its reader throws on damage
 * that would make the record misleading.
 */
#include "ledger/print_ledger.h"

#include "common/iso8601.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace telvora {

using namespace std::chrono;

// Keeps 16 hex digits, the first 8 bytes of the SHA-256 hash. Owner keys stored in the ledger are
// made this way, so another length or hash would match no existing section and every owner would
// be seeded as new.
std::string identityDigest(std::string_view text) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
    return digest.toHex().left(16).toStdString();
}

namespace {

// A JSON value as a time: text in an ISO 8601 form, else absent.
std::optional<Timestamp> readDate(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    return parseIso(value->get_ref<const std::string&>());
}

// An optional counter or page count: a number (truncated) when present, anything else rejects.
std::optional<int> readCount(const Json& entry, const char* name) {
    const Json* value = jsonMember(entry, name);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throw LedgerFormatError("bad entry");
    return jsonWholeNumber(*value);
}

// A failure counter: a negative count would buy extra retries, so it reads as none.
int readCounter(const Json& entry, const char* name) {
    return std::max(readCount(entry, name).value_or(0), 0);
}

// Counts one more failure; a counter already at its limit stays there instead of wrapping.
int& countOneMore(int& counter) {
    if (counter < std::numeric_limits<int>::max())
        ++counter;
    return counter;
}

} // namespace

namespace {

// Writes the ledger's JSON text straight from the records, without building a document first: a
// busy office's ledger holds ten thousand faxes and is saved after every print.
class LedgerWriter {
public:
    explicit LedgerWriter(std::string& out) : out_(out) {}

    // Writes the comma, if one is due, and the name; exactly one value or open() has to follow.
    void key(std::string_view name) {
        separate();
        appendJsonString(out_, name);
        out_ += ':';
    }
    void text(std::string_view name, std::string_view value) {
        key(name);
        appendJsonString(out_, value);
    }
    // An absent time writes nothing at all, and the reader takes the missing member as absent
    // again.
    void time(std::string_view name, const std::optional<Timestamp>& value) {
        if (value)
            text(name, formatIso(*value));
    }
    void number(std::string_view name, long long value) {
        key(name);
        out_ += std::to_string(value);
    }
    void open() {
        out_ += '{';
        first_ = true;
    }
    void close() {
        out_ += '}';
        first_ = false;
    }

private:
    void separate() {
        if (!first_)
            out_ += ',';
        first_ = false;
    }

    std::string& out_;
    // One flag serves every depth: open() sets it because a new object has no member yet, and
    // close() clears it because the enclosing object now has one. Open, key a, open, close, key b
    // gives {"a":{},"b": with the comma in the right place.
    bool first_ = true;
};

void writeEntry(LedgerWriter& w, const LedgerEntry& e) {
    w.open();
    w.text("s", ledgerStateName(e.state));
    w.time("r", e.receivedAt);
    w.time("p", e.printedAt);
    // Zero is left out because readCounter returns 0 for a missing member.
    if (e.printAttempts != 0)
        w.number("a", e.printAttempts);
    if (e.downloadFailures != 0)
        w.number("d", e.downloadFailures);
    w.time("df", e.firstDownloadFailureAt);
    w.time("n", e.nextAttemptAt);
    if (e.gaveUpReason)
        w.text("g", gaveUpReasonName(*e.gaveUpReason));
    if (e.fromNumber)
        w.text("f", *e.fromNumber);
    if (e.pageCount)
        w.number("pg", *e.pageCount);
    if (e.claimPrinterId)
        w.text("cp", *e.claimPrinterId);
    if (e.claimJobId)
        w.number("cj", *e.claimJobId);
    w.close();
}

void writeSection(LedgerWriter& w, const OwnerSection& section) {
    w.open();
    w.text("seededAt", formatIso(section.seededAt));
    w.time("highWater", section.highWater);
    w.key("entries");
    w.open();
    for (const auto& [id, entry] : section.entries) {
        w.key(id);
        writeEntry(w, entry);
    }
    w.close();
    w.close();
}

} // namespace

// ---- model and file format ----

Json LedgerEntry::toJson() const {
    // Goes through the text so that this document cannot differ from what the ledger file holds.
    std::string text;
    LedgerWriter writer(text);
    writeEntry(writer, *this);
    return parseJson(text);
}

LedgerEntry LedgerEntry::fromJson(const Json& value) {
    if (!value.is_object())
        throw LedgerFormatError("bad entry");
    LedgerEntry entry;

    const Json* s = jsonMember(value, "s");
    const auto state =
        s && s->is_string() ? ledgerStateFromName(s->get_ref<const std::string&>()) : std::nullopt;
    // The state is the one member an entry cannot do without. The exception passes through the
    // section and ledger readers as well, so a single bad entry rejects the whole file.
    if (!state)
        throw LedgerFormatError("unknown ledger state");
    entry.state = *state;

    if (const Json* g = jsonMember(value, "g"); g && !g->is_null()) {
        const auto reason =
            g->is_string() ? gaveUpReasonFromName(g->get_ref<const std::string&>()) : std::nullopt;
        if (!reason)
            throw LedgerFormatError("bad entry");
        entry.gaveUpReason = reason;
    }
    entry.printAttempts = readCounter(value, "a");
    entry.downloadFailures = readCounter(value, "d");
    entry.pageCount = readCount(value, "pg");
    if (const Json* f = jsonMember(value, "f")) {
        if (!f->is_string())
            throw LedgerFormatError("bad entry");
        entry.fromNumber = f->get<std::string>();
    }
    entry.receivedAt = readDate(jsonMember(value, "r"));
    entry.printedAt = readDate(jsonMember(value, "p"));
    entry.firstDownloadFailureAt = readDate(jsonMember(value, "df"));
    entry.nextAttemptAt = readDate(jsonMember(value, "n"));
    // Where a claim's job went is read leniently: without it the claim is judged as one whose
    // job can be anywhere, which never prints it twice.
    if (const Json* cp = jsonMember(value, "cp"); cp && cp->is_string())
        entry.claimPrinterId = cp->get<std::string>();
    if (const Json* cj = jsonMember(value, "cj"); cj && cj->is_number_integer()) {
        const long long id = cj->get<long long>();
        // The range is checked before narrowing, since the cast could turn a large number into
        // some other job's id.
        if (id > 0 && id <= std::numeric_limits<int>::max())
            entry.claimJobId = static_cast<int>(id);
    }
    return entry;
}

Json OwnerSection::toJson() const {
    std::string text;
    LedgerWriter writer(text);
    writeSection(writer, *this);
    return parseJson(text);
}

OwnerSection OwnerSection::fromJson(const Json& value) {
    if (!value.is_object())
        throw LedgerFormatError("bad owner section");
    const auto seededAt = readDate(jsonMember(value, "seededAt"));
    const Json* entries = jsonMember(value, "entries");
    // select measures later faxes against seededAt, so a section without it is of no use.
    if (!seededAt || !entries || !entries->is_object())
        throw LedgerFormatError("bad owner section");

    OwnerSection section;
    section.seededAt = *seededAt;
    section.highWater = readDate(jsonMember(value, "highWater"));
    section.entries.reserve(entries->size());
    for (const auto& [id, entry] : entries->items())
        section.entries.insertOrAssign(id, LedgerEntry::fromJson(entry));
    return section;
}

PrintLedger::PrintLedger(std::optional<std::string> identity,
                         std::optional<Timestamp> lastSuccessfulPollAt,
                         OrderedMap<OwnerSection> owners)
    : identity(std::move(identity)), lastSuccessfulPollAt(lastSuccessfulPollAt),
      owners(std::move(owners)) {}

bool PrintLedger::adopt(const std::string& newIdentity) {
    if (identity == newIdentity)
        return false;
    // The result says whether an existing ledger was thrown away, not whether the identity
    // changed: a fresh ledger takes its first identity and returns false. Clearing the poll time
    // makes the next select a first run, which marks the new account's listing as seen instead of
    // printing it.
    const bool wasFresh = !identity && !lastSuccessfulPollAt;
    owners.clear();
    lastSuccessfulPollAt.reset();
    identity = newIdentity;
    return !wasFresh;
}

// The document is read back from the text, so the file's one writer decides every byte.
Json PrintLedger::toJson() const {
    return parseJson(toJsonText());
}

std::string PrintLedger::toJsonText() const {
    std::size_t entryCount = 0;
    for (const auto& [key, section] : owners)
        entryCount += section.entries.size();
    std::string out;
    // A rough size per entry, so that ten thousand faxes reserve about 1.6 MB once instead of
    // growing step by step. A low estimate only costs a reallocation.
    out.reserve(256 + entryCount * 160);

    LedgerWriter w(out);
    w.open();
    w.number("v", formatVersion);
    if (identity)
        w.text("identity", *identity);
    w.time("lastSuccessfulPollAt", lastSuccessfulPollAt);
    w.key("owners");
    w.open();
    for (const auto& [ownerKey, section] : owners) {
        w.key(ownerKey);
        writeSection(w, section);
    }
    w.close();
    w.close();
    return out;
}

PrintLedger PrintLedger::fromJson(const Json& value) {
    const Json* version = value.is_object() ? jsonMember(value, "v") : nullptr;
    // Compared as a double, so a version written with a zero fraction also matches. Any other
    // number is refused instead of being read under the wrong rules.
    if (!version || !version->is_number() || version->get<double>() != formatVersion)
        throw LedgerFormatError("not a print ledger");

    const Json* sections = jsonMember(value, "owners");
    if (!sections || !sections->is_object())
        throw LedgerFormatError("owners missing");

    PrintLedger ledger;
    for (const auto& [key, section] : sections->items())
        ledger.owners.insertOrAssign(key, OwnerSection::fromJson(section));

    ledger.lastSuccessfulPollAt = readDate(jsonMember(value, "lastSuccessfulPollAt"));
    // select sets the poll time before it adds a section, so sections without one contradict each
    // other. Accepted, they would make the next poll count as a first run although its owners are
    // already known.
    if (!ledger.lastSuccessfulPollAt && !ledger.owners.empty())
        throw LedgerFormatError("lastSuccessfulPollAt missing");

    if (const Json* id = jsonMember(value, "identity"); id && !id->is_null()) {
        if (!id->is_string())
            throw LedgerFormatError("not a print ledger");
        ledger.identity = id->get<std::string>();
    }
    return ledger;
}

// ---- decisions ----

LedgerEntry* PrintLedger::_at(const FaxRef& ref) {
    OwnerSection* section = owners.find(ref.ownerKey);
    return section ? section->entries.find(ref.id) : nullptr;
}

// Works in two passes. The first creates sections for owners not met before and seeds their old
// faxes as seen; the second records every fax still unknown as pending or seen. On a first run the
// whole listing is seeded, so nothing is returned for printing.
Selection PrintLedger::select(const std::vector<ReceivedFax>& listing, Timestamp now) {
    Selection selection;
    // The first-run flag and the seeding line both come from the previous poll's time, so they
    // have to be taken before it is overwritten with now.
    const bool firstRun = !lastSuccessfulPollAt;
    const Timestamp seedingLine =
        firstRun ? Timestamp{} : *lastSuccessfulPollAt - seedingSlack; // unused on a first run
    lastSuccessfulPollAt = now;

    // The owner key of every listing item, digested once per distinct user id.
    std::unordered_map<std::string, std::string> keyOfUser;
    // The pointers stay valid while keyOfUser grows, because std::unordered_map does not move its
    // elements on a rehash.
    std::vector<const std::string*> keys;
    keys.reserve(listing.size());
    for (const ReceivedFax& fax : listing) {
        const std::string user = fax.userId.value_or("");
        auto it = keyOfUser.find(user);
        if (it == keyOfUser.end())
            it = keyOfUser.emplace(user, identityDigest(user)).first;
        keys.push_back(&it->second);
    }

    // Remembers the owners added during this call. Once the first fax has created the section,
    // owners alone could no longer tell that the owner's other faxes need seeding too.
    std::unordered_set<std::string> newKeys;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const ReceivedFax& fax = listing[i];
        const std::string& key = *keys[i];
        if (!owners.contains(key)) {
            owners.insertOrAssign(key, OwnerSection{now, {}, std::nullopt});
            newKeys.insert(key);
        }
        if (!newKeys.contains(key))
            continue;
        // For an owner that first appears on a later run, only faxes from before the last poll,
        // less the slack, are old. Newer ones fall through to the second pass and print. A fax
        // without a time counts as old.
        const bool seed = firstRun || !fax.receivedAt || *fax.receivedAt <= seedingLine;
        if (!seed)
            continue;
        LedgerEntry entry;
        entry.state = LedgerState::seen;
        entry.receivedAt = fax.receivedAt;
        owners.find(key)->entries.insertOrAssign(fax.id, std::move(entry));
        ++selection.seededCount;
        selection.seedReason = firstRun ? SeedReason::firstRun : SeedReason::newInbox;
    }

    for (std::size_t i = 0; i < listing.size(); ++i) {
        const ReceivedFax& fax = listing[i];
        const std::string& key = *keys[i];
        OwnerSection& section = *owners.find(key);
        // A recorded fax keeps its state however often it is listed, and a fax listed twice in one
        // poll is queued once. An abandoned download gets no entry.
        if (section.entries.contains(fax.id) || fax.status == "download_abandoned")
            continue;
        const auto notAfter = [&](Timestamp line) {
            return !fax.receivedAt || *fax.receivedAt <= line;
        };
        // prune may have removed the entry of a fax this old, so it is taken as handled; otherwise
        // it would come back as new and print again.
        const bool belowHighWater = section.highWater && notAfter(*section.highWater);
        // New owners are exempt because their seededAt is now. Suppose the slack were 10 minutes,
        // the last poll at 10:00 and now 12:00: a fax from 11:00 is past the seeding line of 9:50,
        // but this test would compare it with 11:50 and hide it.
        const bool olderThanSeeding =
            !newKeys.contains(key) && notAfter(section.seededAt - seedingSlack);
        LedgerEntry entry;
        entry.receivedAt = fax.receivedAt;
        entry.state = belowHighWater || olderThanSeeding ? LedgerState::seen : LedgerState::pending;
        section.entries.insertOrAssign(fax.id, entry);
        if (entry.state == LedgerState::pending)
            selection.toPrint.push_back(FaxRef{key, fax.id});
    }
    return selection;
}

std::vector<FaxRef> PrintLedger::due(Timestamp now) const {
    struct Due {
        std::optional<Timestamp> receivedAt;
        FaxRef ref;
    };
    std::vector<Due> taken;
    for (const auto& [key, section] : owners) {
        for (const auto& [id, entry] : section.entries) {
            // A retry without a next attempt time is due at once; that is how released claims come
            // back without waiting. Claimed entries are left out, so a fax being printed is not
            // offered again.
            const bool isDue = entry.state == LedgerState::pending ||
                               (entry.state == LedgerState::retry &&
                                (!entry.nextAttemptAt || *entry.nextAttemptAt <= now));
            if (isDue)
                taken.push_back(Due{entry.receivedAt, FaxRef{key, id}});
        }
    }
    // Oldest first; entries without a received time go last, which keeps the order total.
    std::stable_sort(taken.begin(), taken.end(), [](const Due& a, const Due& b) {
        // A dated entry comes before an undated one. Two undated entries compare as equal, and the
        // stable sort keeps them in ledger order.
        if (!a.receivedAt || !b.receivedAt)
            return a.receivedAt.has_value() && !b.receivedAt.has_value();
        return *a.receivedAt < *b.receivedAt;
    });
    std::vector<FaxRef> refs;
    refs.reserve(taken.size());
    for (auto& d : taken)
        refs.push_back(std::move(d.ref));
    return refs;
}

// The printer and job describe a running claim only, so they are cleared together with the change
// of state.
void PrintLedger::_settle(LedgerEntry& entry, LedgerState state) {
    entry.state = state;
    entry.claimPrinterId.reset();
    entry.claimJobId.reset();
}

// Returns the state the entry had before, which undoClaim needs to put it back; none means the fax
// is unknown and nothing was claimed.
std::optional<LedgerState> PrintLedger::claim(const FaxRef& ref, const std::string& printerId,
                                              int jobId) {
    LedgerEntry* entry = _at(ref);
    if (!entry)
        return std::nullopt;
    entry->claimPrinterId = printerId;
    entry->claimJobId = jobId;
    return std::exchange(entry->state, LedgerState::claimed);
}

void PrintLedger::undoClaim(const FaxRef& ref, LedgerState previous) {
    LedgerEntry* entry = _at(ref);
    // An entry that has already left the claimed state has its outcome, and an undo that comes
    // late must not overwrite it.
    if (entry && entry->state == LedgerState::claimed)
        _settle(*entry, previous);
}

void PrintLedger::release(const FaxRef& ref) {
    LedgerEntry* entry = _at(ref);
    if (!entry || entry->state != LedgerState::claimed)
        return;
    // The earlier state is not passed in, so it is derived from the counters: an entry with a
    // failed print or download goes back to retry, one without to pending.
    _settle(*entry, entry->printAttempts != 0 || entry->downloadFailures != 0
                        ? LedgerState::retry
                        : LedgerState::pending);
    entry->nextAttemptAt.reset();
}

void PrintLedger::markPrinted(const FaxRef& ref, Timestamp now,
                              const std::optional<std::string>& fromNumber,
                              std::optional<int> pageCount) {
    LedgerEntry* entry = _at(ref);
    if (!entry)
        return;
    // The failure counters stay as they are, while the number and page count are replaced even
    // when none is given.
    _settle(*entry, LedgerState::printed);
    entry->printedAt = now;
    entry->nextAttemptAt.reset();
    entry->fromNumber = fromNumber;
    entry->pageCount = pageCount;
}

bool PrintLedger::markPrintFailed(const FaxRef& ref) {
    LedgerEntry* entry = _at(ref);
    if (!entry)
        return false;
    // The failure is counted before the comparison, so the one that reaches the limit gives up
    // itself. If the limit were 3, the first two failures would return false and the third true.
    if (countOneMore(entry->printAttempts) >= printGiveUp) {
        _settle(*entry, LedgerState::gaveUp);
        entry->gaveUpReason = GaveUpReason::print;
        return true;
    }
    _settle(*entry, LedgerState::retry);
    return false;
}

bool PrintLedger::markDownloadFailed(const FaxRef& ref, Timestamp now) {
    LedgerEntry* entry = _at(ref);
    if (!entry)
        return false;
    countOneMore(entry->downloadFailures);
    // The first failure starts the clock, and giving up depends on the time passed since then, not
    // on the number of failures.
    if (!entry->firstDownloadFailureAt)
        entry->firstDownloadFailureAt = now;
    if (now - *entry->firstDownloadFailureAt >= downloadGiveUp) {
        entry->state = LedgerState::gaveUp;
        entry->gaveUpReason = GaveUpReason::download;
        entry->nextAttemptAt.reset();
        return true;
    }
    entry->state = LedgerState::retry;
    // The counter was raised above, so the first failure waits for downloadBackoff(1), which is 30
    // seconds.
    entry->nextAttemptAt = now + downloadBackoff(entry->downloadFailures);
    return false;
}

// The wait doubles with each failure: 30 s, 60 s, 120 s and so on up to 960 s for the sixth. The
// seventh would be 30 * 64 = 1920 s, over the cap, so from 6 doublings on the cap is returned
// directly. That early return also keeps the shift from overflowing when the counter is large.
seconds PrintLedger::downloadBackoff(int failures) {
    constexpr seconds first{30};
    constexpr seconds cap{1800};
    const int doublings = std::max(failures - 1, 0);
    if (doublings >= 6)
        return cap;
    return std::min(first * (1 << doublings), cap);
}

// The entry stays in the ledger, so a later listing that still shows the fax does not queue it as
// new.
void PrintLedger::markGone(const FaxRef& ref) {
    if (LedgerEntry* entry = _at(ref)) {
        entry->state = LedgerState::gone;
        entry->nextAttemptAt.reset();
    }
}

// Ends in the same state as a download that ran out of time, but at once and without counting a
// failure.
void PrintLedger::markAbandoned(const FaxRef& ref) {
    if (LedgerEntry* entry = _at(ref)) {
        entry->state = LedgerState::gaveUp;
        entry->gaveUpReason = GaveUpReason::download;
        entry->nextAttemptAt.reset();
    }
}

bool PrintLedger::knows(std::string_view faxId) const {
    for (const auto& [key, section] : owners) {
        if (section.entries.contains(faxId))
            return true;
    }
    return false;
}

// Removes entries that are settled and were received before the cutoff; one received exactly at
// the cutoff stays, as do undated and unfinished ones.
int PrintLedger::prune(Timestamp now) {
    const Timestamp cutoff = now - pruneAge;
    std::size_t removed = 0;
    for (auto& [key, section] : owners) {
        std::optional<Timestamp>& highWater = section.highWater;
        removed += section.entries.eraseIf([&](const OrderedMap<LedgerEntry>::Item& item) {
            const LedgerEntry& entry = item.second;
            if (!entry.receivedAt || *entry.receivedAt >= cutoff || !isSettled(entry.state))
                return false;
            // The line rises to the latest time removed: dropping faxes of 1 and 3 March leaves it
            // at 3 March. select then treats everything of that owner received up to then as seen,
            // including a fax it has never listed before.
            if (!highWater || *highWater < *entry.receivedAt)
                highWater = entry.receivedAt;
            return true;
        });
    }
    return static_cast<int>(removed);
}

// A claim found here has no known outcome and its job may have printed, so it becomes uncertain
// instead of due again. This takes every claimed entry, so it has to run before new claims are
// made, or it would settle jobs still under way.
std::vector<std::string> PrintLedger::recoverInterruptedClaims(Timestamp now) {
    std::vector<std::string> ids;
    for (auto& [key, section] : owners) {
        for (auto& [id, entry] : section.entries) {
            if (entry.state != LedgerState::claimed)
                continue;
            // Looks the entry up again and changes it in place; nothing is added or removed, so
            // both loops can go on.
            markUncertain(FaxRef{key, id}, now);
            ids.push_back(id);
        }
    }
    return ids;
}

void PrintLedger::markUncertain(const FaxRef& ref, Timestamp now) {
    LedgerEntry* entry = _at(ref);
    if (!entry)
        return;
    _settle(*entry, LedgerState::printedUncertain);
    // An earlier print time is kept. The history lists only the printed state, so an uncertain
    // entry does not appear there.
    if (!entry->printedAt)
        entry->printedAt = now;
}

std::vector<LedgerEntry> PrintLedger::printedHistory() const {
    std::vector<const LedgerEntry*> printed;
    for (const auto& [key, section] : owners) {
        for (const auto& [id, entry] : section.entries) {
            // The check for a print time is also what lets the sort below dereference it.
            if (entry.state == LedgerState::printed && entry.printedAt)
                printed.push_back(&entry);
        }
    }
    const std::size_t count = std::min(printed.size(), historyLength);
    // Orders only the newest count entries and leaves the rest unsorted. It moves pointers, so
    // just the entries that are returned get copied.
    std::partial_sort(
        printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(count), printed.end(),
        [](const LedgerEntry* a, const LedgerEntry* b) { return *a->printedAt > *b->printedAt; });
    std::vector<LedgerEntry> history;
    history.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        history.push_back(*printed[i]);
    return history;
}

} // namespace telvora
