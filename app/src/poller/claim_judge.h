#pragma once

#include "printing/fax_printer.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace telvora {

// The one judgement of "did this claimed job print?". A claim names the job created for its fax
// on a printer, and that job, as the printer's history keeps it, decides; what the program
// believed when it stopped or lost its answer does not. Recovery at start, the print whose
// answer did not come and the open claims judged again during a run all ask here; the auto
// printer only acts on the verdicts.
class ClaimJudge {
public:
    // A claim's job: the printer it was created on, its number there, and the name its fax's
    // document is sent under.
    struct Claim {
        std::string printerId;
        int jobId = 0;
        std::string documentName;
    };

    enum class Verdict {
        printed,    // its document arrived: it printed, or will, or was withdrawn mid-print
        notPrinted, // it ended, or was withdrawn now, before a page of it could print
        unsure,     // its printer's history cannot tell: the job is gone from it, another job
                    // has its number, or it waits for a document and would not be withdrawn
        unanswered, // its printer's history could not be read
    };

    struct Judgement {
        std::vector<Verdict> verdicts; // one per claim, in the claims' order
        // Printers that may still hold a job of ours waiting for a document: their history could
        // not be read, or such a job there would not be withdrawn. They are worth a look later.
        std::set<std::string> unswept;
    };

    ClaimJudge(std::shared_ptr<FaxPrinter> printer, std::string jobName);

    // Asks the history of each printer that a claim names or that `sweep` holds, once each. On
    // each, every job of ours still waiting for its document is withdrawn first, a claim's or
    // not: nothing of it printed, and nobody is left to send it. A job that already has its
    // document is never withdrawn, however its answer went: it may be printing. Each claim is
    // then judged by its job as the history shows it after the withdrawals.
    QCoro::Task<Judgement> judge(std::vector<Claim> claims, std::set<std::string> sweep) const;

private:
    QCoro::Task<std::optional<std::vector<KeptJob>>> _history(const std::string& printerId) const;

    std::shared_ptr<FaxPrinter> printer_;
    std::string jobName_;
};

} // namespace telvora
