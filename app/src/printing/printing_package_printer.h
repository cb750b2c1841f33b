#pragma once

#include "printing/fax_printer.h"

#include <chrono>
#include <map>
#include <string>

namespace telvora {

// FaxPrinter over the system's printing service: CUPS on Linux, the spooler on Windows. It keeps
// nothing between calls: every call asks the service afresh. The service's calls block, so they
// run on Qt's thread pool.
class PrintingPackagePrinter final : public FaxPrinter {
public:
    // Every call ends within `answerLimit`, however the service answers: one that takes a
    // connection and never answers, or answers a byte now and then, fails the call instead of
    // holding it for minutes or hours.
    explicit PrintingPackagePrinter(
        std::chrono::milliseconds answerLimit = std::chrono::seconds(15));

    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> isAvailable(std::string printerId) override;
    // Opened with the page renderer, as the Windows spooler's pages are drawn; the Linux
    // printing service reads the same PDF with its own filters, after the job was made.
    QCoro::Task<void> checkDocument(QByteArray pdf) override;
    QCoro::Task<JobStart> createJob(std::string printerId, std::string jobName) override;
    QCoro::Task<PrintOutcome> sendDocument(std::string printerId, int jobId, QByteArray pdf,
                                           std::string documentName) override;
    QCoro::Task<bool> cancelJob(std::string printerId, int jobId) override;
    // On Linux, the queue's jobs of this user, finished ones included, in one question to the
    // service. Windows' spooler forgets a job once it has printed, so there it never tells.
    QCoro::Task<std::optional<std::vector<KeptJob>>> keptJobs(std::string printerId) override;

private:
    std::chrono::milliseconds answerLimit_;
    // Windows only: the jobs created and not yet sent, by number (see that platform's file).
    int lastJobId_ = 0;
    std::map<int, std::string> jobNames_;
};

} // namespace telvora
