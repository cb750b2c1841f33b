#pragma once

#include "api/inbox_api.h"
#include "common/shared_completion.h"
#include "common/timestamp.h"
#include "ledger/print_ledger.h"
#include "poller/claim_judge.h"
#include "poller/poll_schedule.h"
#include "poller/print_event.h"
#include "printing/fax_printer.h"
#include "printing/fax_stamper.h"
#include "printing/printing_error.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace telvora {

// Turns the inbox into print jobs, each fax exactly once. The ledger is written after every step
// that changes it, and a fax is claimed on disk before its job is sent, so a crash between the
// two is recognised at the next start instead of printing the fax again.
class AutoPrinter {
public:
    static constexpr int firstListingSize = 500;
    static constexpr int listingSize = 50;
    static constexpr int deeperListingSize = 500;
    static constexpr std::chrono::hours prunePeriod{24};
    static constexpr const char* jobName = "Telvora received fax";
    static constexpr const char* abandonedStatus = "download_abandoned";
    static constexpr const char* notStoredYet = "Fax not stored yet";

    // The document name a fax's job carries, so the printer's history can tell whether the fax
    // was sent: it names the fax without revealing or depending on the shape of its id.
    static std::string documentName(const FaxRef& ref);

    struct Collaborators {
        std::shared_ptr<InboxApi> api;
        std::shared_ptr<FaxPrinter> printer;
        std::function<QCoro::Task<void>(const PrintLedger&)> saveLedger;
        std::shared_ptr<PollSchedule> schedule;
        std::shared_ptr<const FaxStamper> stamper;
        std::function<bool()> stampEnabled;
        std::function<std::optional<std::string>()> currentPrinterId;
        std::function<void(const PrintEvent&)> onEvent;
        std::function<void(bool)> onMissingChanged;
        Clock clock;
    };

    AutoPrinter(Collaborators collaborators, PrintLedger ledger);

    // Once, before the first poll: each claim left open by an earlier run is judged by the job it
    // names (ClaimJudge), and every job of ours left waiting for its document on any printer the
    // service lists is withdrawn. A job whose document arrived counts as printed; one that ended
    // before anything of it printed, or that still waited for its document, is released to print
    // normally; the rest become uncertain prints that are not repeated. Old entries go.
    QCoro::Task<void> recover();

    // One poll; a poll in flight is waited for first. Once the printing service has answered, a
    // claim left open by an unanswered print of this run is judged again: printed, failed and
    // due again, or shown as unconfirmed; none stays open unshown. Throws SignInRequired when
    // the service refuses the session, and the error of the unread count, a listing, the printer
    // check or a ledger write.
    QCoro::Task<void> poll(std::function<bool()> isCurrent);

    // Finishes when the poll in flight, if any, has ended; its outcome is not passed on.
    QCoro::Task<void> waitForPoll() const;
    bool pollInFlight() const { return inFlight_.has_value(); }

    const PrintLedger& ledger() const { return ledger_; }
    bool missing() const { return missing_; }

private:
    QCoro::Task<void> _poll(std::function<bool()> isCurrent);
    QCoro::Task<void> _printOne(FaxRef ref, std::string printerId, std::function<bool()> isCurrent);
    QCoro::Task<std::pair<QByteArray, std::optional<PrintEventKind>>>
    _stamped(QByteArray document, const ReceivedFax& fax) const;
    void _setMissing(bool value);
    QCoro::Task<void> _pruneDaily();
    QCoro::Task<void> _save();
    void _gaveUpDownload(Timestamp at, std::optional<int> pageCount);
    std::vector<FaxRef> _openClaims() const;
    // The verdict on each claim's job, none for a claim that names no job; the printers left
    // to look at again are kept.
    QCoro::Task<std::vector<std::optional<ClaimJudge::Verdict>>>
    _judge(const std::vector<FaxRef>& refs, std::set<std::string> sweep);
    QCoro::Task<void> _judgeOpenClaims();
    // Cancels a job that holds none of the fax's document; one that cannot be cancelled is
    // withdrawn by a later look at its printer.
    QCoro::Task<void> _withdrawEmptyJob(const std::string& printerId, int jobId);
    QCoro::Task<void> _record(const FaxRef& ref, PrintOutcome outcome, const ReceivedFax& fax,
                              std::optional<PrintEventKind> stampEvent,
                              std::optional<std::string> cause = std::nullopt);

    Collaborators c_;
    PrintLedger ledger_;
    ClaimJudge judge_;
    // Printers that may hold a job of ours waiting for a document that will not come.
    std::set<std::string> unswept_;
    // The faxes of claims left open by an unanswered print, for the history when they settle.
    std::unordered_map<FaxRef, ReceivedFax> unconfirmed_;
    bool missing_ = false;
    std::optional<SharedCompletion<>> inFlight_;
    std::uint64_t pollSerial_ = 0;
    std::optional<Timestamp> lastPruneAt_;
};

} // namespace telvora
