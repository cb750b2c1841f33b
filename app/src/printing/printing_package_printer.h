#pragma once

#include "printing/fax_printer.h"

namespace telvora {

// FaxPrinter over the system's printing service. It keeps nothing between calls: every call
// asks the service afresh. The service's calls block, so they run on Qt's thread pool.
class PrintingPackagePrinter final : public FaxPrinter {
public:
    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> isAvailable(std::string printerId) override;
    QCoro::Task<JobStart> createJob(std::string printerId, std::string jobName) override;
    QCoro::Task<PrintOutcome> sendDocument(std::string printerId, int jobId, QByteArray pdf,
                                           std::string documentName) override;
    QCoro::Task<bool> cancelJob(std::string printerId, int jobId) override;
    // The queue's jobs of this user, finished ones included, in one question to the service.
    QCoro::Task<std::optional<std::vector<KeptJob>>> keptJobs(std::string printerId) override;
};

} // namespace telvora
