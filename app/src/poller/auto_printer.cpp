#include "poller/auto_printer.h"

#include "printing/page_stamp.h"

#include <algorithm>
#include <map>
#include <variant>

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

QCoro::Task<std::optional<std::vector<KeptJob>>>
AutoPrinter::_keptJobs(const std::string& printerId) {
    try {
        co_return co_await c_.printer->keptJobs(printerId);
    } catch (...) {
        // A history that cannot be read tells nothing.
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AutoPrinter::_withdrawAbandoned(const std::string& printerId,
                                                  std::vector<KeptJob>& jobs) {
    bool withdrawn = false;
    const std::vector<int> abandoned = abandonedJobs(jobs, jobName);
    for (const int id : abandoned) {
        bool cancelled = false;
        try {
            cancelled = co_await c_.printer->cancelJob(printerId, id);
        } catch (...) {
            // Left waiting: judged unsure below, never printed again on a guess.
        }
        if (!cancelled)
            continue;
        withdrawn = true;
        for (KeptJob& job : jobs) {
            if (job.id == id) {
                job.state = KeptJob::State::withdrawn;
                job.incoming = false;
            }
        }
    }
    co_return withdrawn;
}

QCoro::Task<void> AutoPrinter::recover() {
    const Timestamp now = c_.clock();
    std::vector<FaxRef> open;
    // The history of every printer that a claim names, asked once, however many claims name it.
    std::map<std::string, std::optional<std::vector<KeptJob>>> histories;
    for (const auto& [key, section] : ledger_.owners) {
        for (const auto& [id, entry] : section.entries) {
            if (entry.state != LedgerState::claimed)
                continue;
            open.push_back(FaxRef{key, id});
            if (entry.claimPrinterId && entry.claimJobId)
                histories.emplace(*entry.claimPrinterId, std::nullopt);
        }
    }
    // The chosen printer too: a program stopped between creating a job and writing its claim
    // left an empty job there that no claim names.
    if (const std::optional<std::string> chosen = c_.currentPrinterId())
        histories.emplace(*chosen, std::nullopt);
    for (auto it = histories.begin(); it != histories.end(); ++it) {
        it->second = co_await _keptJobs(it->first);
        // The program that sent these jobs is gone, so a job still waiting for its document
        // will never get it: it goes, and with it printed nothing.
        if (it->second)
            co_await _withdrawAbandoned(it->first, *it->second);
    }
    for (const FaxRef& ref : open) {
        const LedgerEntry& entry = *ledger_.owners.find(ref.ownerKey)->entries.find(ref.id);
        // A claim that names no job, or a printer that is gone or cannot be asked, is unsure:
        // the fax is then never printed again.
        if (!entry.claimPrinterId || !entry.claimJobId)
            continue;
        const auto& jobs = histories.at(*entry.claimPrinterId);
        if (!jobs)
            continue;
        switch (judgeJob(*jobs, *entry.claimJobId, jobName, documentName(ref))) {
        case JobVerdict::printed:
            ledger_.markPrinted(ref, now, std::nullopt, std::nullopt);
            break;
        case JobVerdict::notPrinted:
            // The job ended before a page of it printed, so printing the fax now prints it
            // once. That holds for a job withdrawn while it waited for its document too: the
            // service keeps a document back until all of it has arrived and drops one whose
            // sender stopped part-way, so such a job had nothing to print, and withdrawn it can
            // never get anything.
            ledger_.release(ref);
            break;
        case JobVerdict::awaitingDocument:
        case JobVerdict::unsure:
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

    // The job is created empty first, so that the claim on disk names it before any of the
    // document reaches the printer: recovery then judges that very job.
    JobStart start = PrintOutcome::failed;
    try {
        start = co_await c_.printer->createJob(printerId, jobName);
    } catch (...) {
        // A printing service that fails counts as a failed print of this fax.
    }
    if (const PrintOutcome* outcome = std::get_if<PrintOutcome>(&start)) {
        // Nothing was created: a missing printer or a failed print, nothing else.
        co_await _record(ref,
                         *outcome == PrintOutcome::printerMissing ? PrintOutcome::printerMissing
                                                                  : PrintOutcome::failed,
                         fax, stampEvent);
        co_return;
    }
    const int jobId = std::get<CreatedJob>(start).id;

    const std::optional<LedgerState> before = ledger_.claim(ref, printerId, jobId);
    std::exception_ptr claimError;
    try {
        co_await _save();
    } catch (...) {
        // A claim that never reached the disk sent no document: undone, the fax stays due and
        // prints once the ledger can be written, instead of passing for an interrupted print.
        if (before)
            ledger_.undoClaim(ref, *before);
        claimError = std::current_exception();
    }
    if (claimError || !isCurrent() || c_.currentPrinterId() != printerId) {
        // The empty job goes; one that stays cannot print, and recovery withdraws it.
        try {
            co_await c_.printer->cancelJob(printerId, jobId);
        } catch (...) {
        }
        if (claimError)
            std::rethrow_exception(claimError);
        // Should this write fail, the claim stays on disk, naming the empty job: recovery
        // finds that job withdrawn and releases the fax, so it still prints once.
        ledger_.release(ref);
        co_await _save();
        co_return;
    }

    PrintOutcome outcome = PrintOutcome::unconfirmed;
    try {
        outcome = co_await c_.printer->sendDocument(printerId, jobId, std::move(bytes),
                                                    documentName(ref));
    } catch (...) {
        // How much of the document arrived is unknown: the job itself tells below.
    }
    if (outcome == PrintOutcome::unconfirmed) {
        // From here the job was handed over: its outcome is recorded whatever the user did since.
        switch (co_await _confirm(printerId, jobId, ref)) {
        case JobVerdict::printed:
            outcome = PrintOutcome::printed;
            break;
        case JobVerdict::notPrinted:
            outcome = PrintOutcome::failed;
            break;
        case JobVerdict::awaitingDocument:
        case JobVerdict::unsure:
            // The claim stays, on disk too, and the next start judges it again; until then the
            // fax is not printed a second time on a guess.
            co_return;
        }
    }
    co_await _record(ref, outcome, fax, stampEvent);
}

QCoro::Task<JobVerdict> AutoPrinter::_confirm(const std::string& printerId, int jobId,
                                              const FaxRef& ref) {
    std::optional<std::vector<KeptJob>> jobs = co_await _keptJobs(printerId);
    if (!jobs)
        co_return JobVerdict::unsure;
    // A job still without its document after the sending ended never gets one. Its state is read
    // again after it was withdrawn: a document that arrived meanwhile shows there.
    if (co_await _withdrawAbandoned(printerId, *jobs)) {
        jobs = co_await _keptJobs(printerId);
        if (!jobs)
            co_return JobVerdict::unsure;
    }
    co_return judgeJob(*jobs, jobId, jobName, documentName(ref));
}

QCoro::Task<void> AutoPrinter::_record(const FaxRef& ref, PrintOutcome outcome,
                                       const ReceivedFax& fax,
                                       std::optional<PrintEventKind> stampEvent) {
    const Timestamp now = c_.clock();
    const std::optional<int> pages = fax.pageCount;
    if (outcome == PrintOutcome::printerMissing) {
        // Told first, so that a ledger that cannot be written does not hide the missing printer.
        _setMissing(true);
        ledger_.release(ref);
        co_await _save();
    } else if (outcome == PrintOutcome::printed) {
        ledger_.markPrinted(ref, now, fax.fromNumber, pages);
        if (stampEvent)
            c_.onEvent(PrintEvent::of(*stampEvent, now, pages));
        PrintEvent printed = PrintEvent::of(PrintEventKind::printed, now, pages);
        printed.fromNumber = fax.fromNumber;
        c_.onEvent(printed);
        co_await _save();
    } else {
        const bool gaveUp = ledger_.markPrintFailed(ref);
        PrintEvent event =
            PrintEvent::of(gaveUp ? PrintEventKind::gaveUp : PrintEventKind::failed, now, pages);
        if (gaveUp)
            event.gaveUpReason = GaveUpReason::print;
        c_.onEvent(event);
        co_await _save();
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
