#include "poller/auto_printer.h"

#include "printing/page_stamp.h"

#include <algorithm>

namespace telvora {

AutoPrinter::AutoPrinter(Collaborators collaborators, PrintLedger ledger)
    : c_(std::move(collaborators)), ledger_(std::move(ledger)) {}

QCoro::Task<void> AutoPrinter::_save() {
    auto saving = c_.saveLedger(ledger_);
    co_await std::move(saving);
}

void AutoPrinter::_gaveUpDownload(Timestamp at, std::optional<int> pageCount) {
    PrintEvent event = PrintEvent::of(PrintEventKind::gaveUp, at, pageCount);
    event.gaveUpReason = GaveUpReason::download;
    c_.onEvent(event);
}

std::string AutoPrinter::documentName(const FaxRef& ref) {
    return "Telvora fax " + identityDigest(ref.ownerKey + "/" + ref.id);
}

QCoro::Task<JobHistoryAnswer> AutoPrinter::_findJob(const std::string& printerId,
                                                    const FaxRef& ref) {
    const OwnerSection* section = ledger_.owners.find(ref.ownerKey);
    const LedgerEntry* entry = section ? section->entries.find(ref.id) : nullptr;
    // Without a time of receipt nothing bounds when the job could have been sent.
    if (!entry || !entry->receivedAt)
        co_return JobHistoryAnswer::unsure;
    try {
        co_return co_await c_.printer->findJob(printerId, documentName(ref),
                                               *entry->receivedAt - clockSlack);
    } catch (...) {
        // A history that cannot be read proves nothing.
    }
    co_return JobHistoryAnswer::unsure;
}

QCoro::Task<void> AutoPrinter::recover() {
    const Timestamp now = c_.clock();
    std::vector<FaxRef> open;
    for (const auto& [key, section] : ledger_.owners) {
        for (const auto& [id, entry] : section.entries) {
            if (entry.state == LedgerState::claimed)
                open.push_back(FaxRef{key, id});
        }
    }
    const std::optional<std::string> printerId = c_.currentPrinterId();
    for (const FaxRef& ref : open) {
        if (!printerId)
            break;
        const JobHistoryAnswer answer = co_await _findJob(*printerId, ref);
        switch (answer) {
        case JobHistoryAnswer::found:
            ledger_.markPrinted(ref, now, std::nullopt, std::nullopt);
            break;
        case JobHistoryAnswer::absent:
            ledger_.release(ref);
            break;
        case JobHistoryAnswer::unsure:
            break;
        }
    }
    const std::vector<std::string> claims = ledger_.recoverInterruptedClaims(now);
    lastPruneAt_ = now;
    const int pruned = ledger_.prune(now);
    // The notice comes before the save that settles the claims: a program ended in between
    // repeats it at the next start instead of losing it.
    for (std::size_t i = 0; i < claims.size(); ++i)
        c_.onEvent(PrintEvent::of(PrintEventKind::interrupted, now));
    if (!open.empty() || pruned > 0)
        co_await _save();
}

QCoro::Task<void> AutoPrinter::poll(std::function<bool()> isCurrent) {
    while (inFlight_) {
        const SharedCompletion<> running = *inFlight_;
        try {
            co_await running;
        } catch (...) {
            // The earlier poll's outcome belongs to its own caller.
        }
    }
    const std::uint64_t serial = ++pollSerial_;
    SharedCompletion<> done;
    inFlight_ = done;

    std::exception_ptr error;
    try {
        co_await _poll(std::move(isCurrent));
    } catch (...) {
        error = std::current_exception();
    }
    if (pollSerial_ == serial)
        inFlight_.reset();
    done.succeed();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> AutoPrinter::waitForPoll() const {
    if (!inFlight_)
        co_return;
    const SharedCompletion<> running = *inFlight_;
    co_await running;
}

QCoro::Task<void> AutoPrinter::_poll(std::function<bool()> isCurrent) {
    const std::optional<std::string> printerId = c_.currentPrinterId();
    if (!printerId || !isCurrent())
        co_return;
    co_await _pruneDaily();

    const bool available = co_await c_.printer->isAvailable(*printerId);
    if (!isCurrent())
        co_return;
    _setMissing(!available);

    const int unread = co_await c_.api->unreadCount();
    if (!isCurrent())
        co_return;

    const Timestamp now = c_.clock();
    if (c_.schedule->needsFullList(now, unread)) {
        const bool hasPolled = ledger_.lastSuccessfulPollAt.has_value();
        std::vector<ReceivedFax> faxes =
            co_await c_.api->list(hasPolled ? listingSize : firstListingSize);
        // A full short listing of faxes the ledger has never seen means more arrived than it
        // shows: look deeper, so none of them is missed.
        if (hasPolled && faxes.size() >= static_cast<std::size_t>(listingSize) &&
            std::none_of(faxes.begin(), faxes.end(),
                         [&](const ReceivedFax& fax) { return ledger_.knows(fax.id); }))
            faxes = co_await c_.api->list(deeperListingSize);
        if (!isCurrent())
            co_return;
        c_.schedule->recordFullList(now, unread);
        const Selection selection = ledger_.select(faxes, now);
        co_await _save();
        if (selection.seedReason) {
            PrintEvent seeded = PrintEvent::of(PrintEventKind::seeded, now);
            seeded.seededCount = selection.seededCount;
            seeded.seedReason = selection.seedReason;
            c_.onEvent(seeded);
        }
        if (!selection.toPrint.empty())
            c_.schedule->activeSince = now;
    }

    const std::vector<FaxRef> due = ledger_.due(c_.clock());
    if (due.empty() || !available)
        co_return;
    for (const FaxRef& ref : due) {
        if (!isCurrent() || c_.currentPrinterId() != printerId)
            co_return;
        co_await _printOne(ref, *printerId, isCurrent);
        if (missing_)
            co_return;
    }
}

QCoro::Task<void> AutoPrinter::_printOne(FaxRef ref, std::string printerId,
                                         std::function<bool()> isCurrent) {
    std::optional<FaxDetail> detail;
    QByteArray document;
    bool fetched = false;
    bool abandoned = false;
    try {
        detail = co_await c_.api->detail(ref.id);
        abandoned = detail && detail->fax.status == abandonedStatus;
        if (detail && !abandoned) {
            if (!detail->fax.isPrintable() || !detail->downloadUrl)
                throw ApiException(notStoredYet);
            document = co_await c_.api->fetchPdf(*detail->downloadUrl);
        }
        fetched = true;
    } catch (const SignInRequired&) {
        throw;
    } catch (...) {
        // Recorded below, outside the handler: a coroutine cannot wait inside one.
    }

    // Outside the fetch's handler, so a ledger that cannot be written ends the poll instead of
    // passing for a download failure.
    if (abandoned) {
        if (!isCurrent())
            co_return;
        ledger_.markAbandoned(ref);
        _gaveUpDownload(c_.clock(), detail->fax.pageCount);
        co_await _save();
        co_return;
    }

    if (!fetched) {
        if (!isCurrent())
            co_return;
        const Timestamp now = c_.clock();
        if (ledger_.markDownloadFailed(ref, now))
            _gaveUpDownload(now, detail ? detail->fax.pageCount : std::nullopt);
        co_await _save();
        co_return;
    }

    if (!isCurrent())
        co_return;
    if (!detail) {
        ledger_.markGone(ref);
        co_await _save();
        co_return;
    }
    const ReceivedFax& fax = detail->fax;
    auto [bytes, stampEvent] = co_await _stamped(std::move(document), fax);
    if (!isCurrent() || c_.currentPrinterId() != printerId)
        co_return;

    const std::optional<LedgerState> before = ledger_.claim(ref);
    try {
        co_await _save();
    } catch (...) {
        // A claim that never reached the disk sent no job: undone, the fax stays due and prints
        // once the ledger can be written, instead of passing for an interrupted print later.
        if (before)
            ledger_.undoClaim(ref, *before);
        throw;
    }
    if (!isCurrent() || c_.currentPrinterId() != printerId) {
        ledger_.release(ref);
        co_await _save();
        co_return;
    }

    const std::optional<int> pages = fax.pageCount;
    PrintOutcome outcome = PrintOutcome::failed;
    try {
        outcome =
            co_await c_.printer->printPdf(printerId, std::move(bytes), jobName, documentName(ref));
    } catch (...) {
        // A printing service that fails counts as a failed print of this fax.
        outcome = PrintOutcome::failed;
    }
    // A job that may still print is not sent again once the printer's history shows it.
    if (outcome == PrintOutcome::unconfirmed) {
        const JobHistoryAnswer answer = co_await _findJob(printerId, ref);
        outcome = answer == JobHistoryAnswer::found ? PrintOutcome::printed : PrintOutcome::failed;
    }

    // From here the job was handed over: its outcome is recorded whatever the user did since.
    const Timestamp now = c_.clock();
    switch (outcome) {
    case PrintOutcome::printerMissing:
        ledger_.release(ref);
        co_await _save();
        _setMissing(true);
        co_return;
    case PrintOutcome::printed: {
        ledger_.markPrinted(ref, now, fax.fromNumber, pages);
        if (stampEvent)
            c_.onEvent(PrintEvent::of(*stampEvent, now, pages));
        PrintEvent printed = PrintEvent::of(PrintEventKind::printed, now, pages);
        printed.fromNumber = fax.fromNumber;
        c_.onEvent(printed);
        co_await _save();
        co_return;
    }
    case PrintOutcome::failed:
    case PrintOutcome::unconfirmed: {
        const bool gaveUp = ledger_.markPrintFailed(ref);
        PrintEvent event =
            PrintEvent::of(gaveUp ? PrintEventKind::gaveUp : PrintEventKind::failed, now, pages);
        if (gaveUp)
            event.gaveUpReason = GaveUpReason::print;
        c_.onEvent(event);
        co_await _save();
        co_return;
    }
    }
}

QCoro::Task<std::pair<QByteArray, std::optional<PrintEventKind>>>
AutoPrinter::_stamped(QByteArray document, const ReceivedFax& fax) const {
    if (!c_.stampEnabled())
        co_return std::make_pair(std::move(document), std::optional<PrintEventKind>());
    std::optional<PrintEventKind> warning;
    try {
        QByteArray stamped =
            co_await c_.stamper->stamp(document, fax.pageCount, fax.fromNumber, fax.receivedAt);
        co_return std::make_pair(std::move(stamped), std::optional<PrintEventKind>());
    } catch (const TooManyPagesToStamp&) {
        warning = PrintEventKind::stampSkipped;
    } catch (...) {
        warning = PrintEventKind::stampFailed;
    }
    // A stamp that cannot be made never stops the print.
    co_return std::make_pair(std::move(document), warning);
}

void AutoPrinter::_setMissing(bool value) {
    if (value == missing_)
        return;
    missing_ = value;
    c_.onMissingChanged(value);
}

QCoro::Task<void> AutoPrinter::_pruneDaily() {
    const Timestamp now = c_.clock();
    if (lastPruneAt_ && now - *lastPruneAt_ < prunePeriod)
        co_return;
    lastPruneAt_ = now;
    if (ledger_.prune(now) > 0)
        co_await _save();
}

} // namespace telvora
