#include "poller/auto_printer.h"

#include "printing/page_stamp.h"

#include <algorithm>
#include <variant>

namespace telvora {

namespace {

// What a judged job means for its fax's print.
PrintOutcome outcomeOf(ClaimJudge::Verdict verdict) {
    switch (verdict) {
    case ClaimJudge::Verdict::printed:
        return PrintOutcome::printed;
    case ClaimJudge::Verdict::notPrinted:
        return PrintOutcome::failed;
    case ClaimJudge::Verdict::unsure:
    case ClaimJudge::Verdict::unanswered:
        break;
    }
    return PrintOutcome::unconfirmed;
}

} // namespace

AutoPrinter::AutoPrinter(Collaborators collaborators, PrintLedger ledger)
    : c_(std::move(collaborators)), ledger_(std::move(ledger)), judge_(c_.printer, jobName) {}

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

std::vector<FaxRef> AutoPrinter::_openClaims() const {
    std::vector<FaxRef> open;
    for (const auto& [key, section] : ledger_.owners) {
        for (const auto& [id, entry] : section.entries) {
            if (entry.state == LedgerState::claimed)
                open.push_back(FaxRef{key, id});
        }
    }
    return open;
}

QCoro::Task<std::vector<std::optional<ClaimJudge::Verdict>>>
AutoPrinter::_judge(const std::vector<FaxRef>& refs, std::set<std::string> sweep) {
    // A claim that names no job (written by a version that did not record it) has no verdict.
    std::vector<ClaimJudge::Claim> claims;
    for (const FaxRef& ref : refs) {
        const LedgerEntry& entry = *ledger_.owners.find(ref.ownerKey)->entries.find(ref.id);
        if (entry.claimPrinterId && entry.claimJobId)
            claims.push_back({*entry.claimPrinterId, *entry.claimJobId, documentName(ref)});
    }
    // The printers asked now are clean unless the judgement says otherwise; others keep theirs.
    for (const ClaimJudge::Claim& claim : claims)
        sweep.insert(claim.printerId);
    for (const std::string& printerId : sweep)
        unswept_.erase(printerId);
    const ClaimJudge::Judgement judgement = co_await judge_.judge(claims, std::move(sweep));
    unswept_.insert(judgement.unswept.begin(), judgement.unswept.end());
    std::vector<std::optional<ClaimJudge::Verdict>> verdicts;
    std::size_t next = 0;
    for (const FaxRef& ref : refs) {
        const LedgerEntry& entry = *ledger_.owners.find(ref.ownerKey)->entries.find(ref.id);
        if (entry.claimPrinterId && entry.claimJobId)
            verdicts.push_back(judgement.verdicts.at(next++));
        else
            verdicts.push_back(std::nullopt);
    }
    co_return verdicts;
}

QCoro::Task<void> AutoPrinter::recover() {
    const Timestamp now = c_.clock();
    const std::vector<FaxRef> open = _openClaims();
    // Every printer the service lists, and the chosen one: a program stopped between creating a
    // job and writing its claim, or whose document went unanswered, left an empty job there that
    // no claim names, on whichever printer was chosen then.
    std::set<std::string> sweep;
    if (const std::optional<std::string> chosen = c_.currentPrinterId())
        sweep.insert(*chosen);
    try {
        const std::vector<PrinterInfo> printers = co_await c_.printer->listPrinters();
        for (const PrinterInfo& printer : printers)
            sweep.insert(printer.id);
    } catch (...) {
        // Those the claims name are asked all the same, the others at the next start.
    }
    const auto verdicts = co_await _judge(open, std::move(sweep));
    for (std::size_t i = 0; i < open.size(); ++i) {
        // The rest become uncertain prints that are not repeated: a claim that names no job, or
        // whose job cannot tell.
        if (verdicts[i] == ClaimJudge::Verdict::printed)
            ledger_.markPrinted(open[i], now, std::nullopt, std::nullopt);
        else if (verdicts[i] == ClaimJudge::Verdict::notPrinted)
            ledger_.release(open[i]);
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

QCoro::Task<void> AutoPrinter::_judgeOpenClaims() {
    const std::vector<FaxRef> open = _openClaims();
    if (open.empty() && unswept_.empty())
        co_return;
    const auto verdicts = co_await _judge(open, unswept_);
    for (std::size_t i = 0; i < open.size(); ++i) {
        const auto fax = unconfirmed_.find(open[i]);
        const ReceivedFax known = fax != unconfirmed_.end() ? fax->second : ReceivedFax{};
        unconfirmed_.erase(open[i]);
        // The printing service answers again, so a claim that its job cannot settle now never
        // will: it is shown, and not printed again.
        co_await _record(open[i], outcomeOf(verdicts[i].value_or(ClaimJudge::Verdict::unsure)),
                         known, std::nullopt);
    }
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
    // The printing service answers: a print whose answer did not come is judged now, not left
    // open until the next start.
    co_await _judgeOpenClaims();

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
    // A document that cannot be read fails before anything of its print reaches the printer,
    // and before stamping, which would only add a warning to the failure.
    std::optional<std::string> unreadable;
    try {
        co_await c_.printer->checkDocument(document);
    } catch (const std::exception& e) {
        unreadable = e.what();
    }
    if (!isCurrent())
        co_return;
    if (unreadable) {
        co_await _record(ref, PrintOutcome::failed, fax, std::nullopt, std::move(unreadable));
        co_return;
    }
    auto [bytes, stampEvent] = co_await _stamped(std::move(document), fax);
    if (!isCurrent() || c_.currentPrinterId() != printerId)
        co_return;

    // The job is created empty first, so that the claim on disk names it before any of the
    // document reaches the printer: recovery then judges that very job.
    JobStart start = PrintOutcome::failed;
    std::optional<std::string> createFailure;
    try {
        start = co_await c_.printer->createJob(printerId, jobName);
    } catch (const std::exception& e) {
        // A printing service that fails counts as a failed print of this fax, with its reason.
        createFailure = e.what();
    } catch (...) {
    }
    if (const PrintOutcome* outcome = std::get_if<PrintOutcome>(&start)) {
        // Nothing was created as far as the answer tells; a job whose answer was lost would
        // wait there without a document, for a later look to withdraw.
        if (*outcome != PrintOutcome::printerMissing)
            unswept_.insert(printerId);
        co_await _record(ref,
                         *outcome == PrintOutcome::printerMissing ? PrintOutcome::printerMissing
                                                                  : PrintOutcome::failed,
                         fax, stampEvent, std::move(createFailure));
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
        co_await _withdrawEmptyJob(printerId, jobId);
        if (claimError)
            std::rethrow_exception(claimError);
        // Should this write fail, the claim stays on disk, naming the empty job: recovery
        // finds that job withdrawn and releases the fax, so it still prints once.
        ledger_.release(ref);
        co_await _save();
        co_return;
    }

    PrintOutcome outcome = PrintOutcome::unconfirmed;
    std::optional<std::string> notStarted;
    try {
        outcome = co_await c_.printer->sendDocument(printerId, jobId, std::move(bytes),
                                                    documentName(ref));
    } catch (const PrintNotStarted& e) {
        // Nothing of the document reached the printer: a failed print, whose empty job goes.
        outcome = PrintOutcome::failed;
        notStarted = e.what();
    } catch (...) {
        // How much of the document arrived is unknown: the job itself tells below.
    }
    if (notStarted) {
        co_await _withdrawEmptyJob(printerId, jobId);
    } else if (outcome == PrintOutcome::printerMissing) {
        // The empty job went with its printer, or waits there for a later look.
        unswept_.insert(printerId);
    } else if (outcome == PrintOutcome::unconfirmed) {
        // From here the job was handed over: its outcome is recorded whatever the user did since.
        const std::vector<FaxRef> claim{ref};
        auto judging = _judge(claim, std::set<std::string>());
        const auto verdicts = co_await std::move(judging);
        if (verdicts.front() == ClaimJudge::Verdict::unanswered) {
            // The claim stays, on disk too, and is judged again once the printing service
            // answers; until then the fax is not printed a second time on a guess.
            unconfirmed_[ref] = fax;
            co_return;
        }
        outcome = outcomeOf(verdicts.front().value_or(ClaimJudge::Verdict::unsure));
    }
    co_await _record(ref, outcome, fax, stampEvent, std::move(notStarted));
}

QCoro::Task<void> AutoPrinter::_withdrawEmptyJob(const std::string& printerId, int jobId) {
    // The empty job goes; one that stays cannot print, and a later look withdraws it.
    bool cancelled = false;
    try {
        cancelled = co_await c_.printer->cancelJob(printerId, jobId);
    } catch (...) {
    }
    if (!cancelled)
        unswept_.insert(printerId);
}

QCoro::Task<void> AutoPrinter::_record(const FaxRef& ref, PrintOutcome outcome,
                                       const ReceivedFax& fax,
                                       std::optional<PrintEventKind> stampEvent,
                                       std::optional<std::string> cause) {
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
    } else if (outcome == PrintOutcome::unconfirmed) {
        // Its job cannot tell whether it printed: shown, and never printed again on a guess.
        ledger_.markUncertain(ref, now);
        c_.onEvent(PrintEvent::of(PrintEventKind::unconfirmed, now, pages));
        co_await _save();
    } else {
        const bool gaveUp = ledger_.markPrintFailed(ref);
        PrintEvent event =
            PrintEvent::of(gaveUp ? PrintEventKind::gaveUp : PrintEventKind::failed, now, pages);
        if (gaveUp)
            event.gaveUpReason = GaveUpReason::print;
        event.cause = std::move(cause);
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
