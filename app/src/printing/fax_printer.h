#pragma once

#include "common/timestamp.h"
#include "printing/job_history.h"
#include "printing/print_outcome.h"
#include "printing/printer_info.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace telvora {

// The application's only door to the system's printers.
class FaxPrinter {
public:
    virtual ~FaxPrinter() = default;

    // The printers the service knows, in the service's order; a failure of the service throws.
    virtual QCoro::Task<std::vector<PrinterInfo>> listPrinters() = 0;

    // Whether a printer with exactly this id (case matters) is listed now.
    virtual QCoro::Task<bool> isAvailable(std::string printerId) = 0;

    // Prints the PDF as it is, with the printer's own settings, under the job name; the document
    // name stays with the job in the service's history, where findJob looks for it. A printer
    // that is not listed at this moment gives printerMissing and starts no job.
    virtual QCoro::Task<PrintOutcome> printPdf(std::string printerId, QByteArray pdf,
                                               std::string jobName, std::string documentName) = 0;

    // Asks the printer's job history whether a job with this document name was sent there;
    // `since` is the earliest moment it could have been, so only a history that reaches back
    // before it can prove that it was not. Never throws: whatever keeps the history from
    // answering is unsure. A service that keeps no history can never prove anything, hence the
    // default.
    virtual QCoro::Task<JobHistoryAnswer> findJob(std::string printerId, std::string documentName,
                                                  Timestamp since) {
        (void)printerId;
        (void)documentName;
        (void)since;
        co_return JobHistoryAnswer::unsure;
    }
};

} // namespace telvora
