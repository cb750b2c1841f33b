#pragma once

#include "printing/fax_printer.h"

#include <chrono>

namespace telvora {

// FaxPrinter over the system's printing service: CUPS on Linux, the spooler on Windows. It keeps
// nothing between calls: every call asks the service afresh. The service's calls block, so they
// run on Qt's thread pool.
class PrintingPackagePrinter final : public FaxPrinter {
public:
    // Every wait of a call for the service is bounded by `answerLimit`: a service that takes a
    // connection and never answers fails the call instead of holding it for minutes.
    explicit PrintingPackagePrinter(
        std::chrono::milliseconds answerLimit = std::chrono::seconds(15));

    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> isAvailable(std::string printerId) override;
    QCoro::Task<PrintOutcome> printPdf(std::string printerId, QByteArray pdf, std::string jobName,
                                       std::string documentName) override;
    // On Linux, looks through the queue's jobs of this user, finished ones included. Windows'
    // spooler forgets a job once it has printed, so there it is always unsure.
    QCoro::Task<JobHistoryAnswer> findJob(std::string printerId, std::string documentName,
                                          Timestamp since) override;

private:
    std::chrono::milliseconds answerLimit_;
};

} // namespace telvora
