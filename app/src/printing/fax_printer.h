#pragma once

#include "printing/job_history.h"
#include "printing/print_outcome.h"
#include "printing/printer_info.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace telvora {

// A job created on a printer, still without its document.
struct CreatedJob {
    int id = 0;
};

// What asking for a new job gave: the job, or why there is none (`printed` never occurs).
using JobStart = std::variant<CreatedJob, PrintOutcome>;

// The application's only door to the system's printers.
class FaxPrinter {
public:
    virtual ~FaxPrinter() = default;

    // The printers the service knows, in the service's order; a failure of the service throws.
    virtual QCoro::Task<std::vector<PrinterInfo>> listPrinters() = 0;

    // Whether a printer with exactly this id (case matters) is listed now.
    virtual QCoro::Task<bool> isAvailable(std::string printerId) = 0;

    // Reads the document as printing it will, before anything of its print is asked of the
    // service: one that cannot be read (protected by a password, damaged, without pages) throws
    // PrintNotStarted with the reason, and is a failed print. A printer that reads nothing
    // itself takes every document, hence the default.
    virtual QCoro::Task<void> checkDocument(QByteArray pdf) {
        (void)pdf;
        co_return;
    }

    // A print comes in two steps, so that the job's number can be recorded before any of its
    // document reaches the printer. First a job under the job name, with the printer's own
    // settings and nothing to print yet: a printer that is not listed at this moment gives
    // printerMissing, a service that refuses gives failed; a failure of the service throws.
    virtual QCoro::Task<JobStart> createJob(std::string printerId, std::string jobName) = 0;

    // Then its document, the PDF as it is; the document name stays with the job in the
    // service's history. Printed only when the service answers that it took the document: with
    // no answer, or an answer that is an error, the print is unconfirmed and the job is left as
    // it is, for its own state to tell whether it will print. A failure of the service throws.
    virtual QCoro::Task<PrintOutcome> sendDocument(std::string printerId, int jobId, QByteArray pdf,
                                                   std::string documentName) = 0;

    // Withdraws a job that has not printed; false when the service would not.
    virtual QCoro::Task<bool> cancelJob(std::string printerId, int jobId) = 0;

    // The jobs of this user that the service keeps for the printer, ended ones included; none
    // when the printer is not there, or the service cannot tell. Never throws. A service that
    // keeps no history can never tell, hence the default.
    virtual QCoro::Task<std::optional<std::vector<KeptJob>>> keptJobs(std::string printerId) {
        (void)printerId;
        co_return std::nullopt;
    }

    // Both steps at once, for callers that do not record the job.
    QCoro::Task<PrintOutcome> printPdf(std::string printerId, QByteArray pdf, std::string jobName,
                                       std::string documentName);
};

} // namespace telvora
