/*
 * Chains the two virtual print steps, returning the first one's outcome when it yields no job.
 */
#include "printing/fax_printer.h"

namespace telvora {

QCoro::Task<PrintOutcome> FaxPrinter::printPdf(std::string printerId, QByteArray pdf,
                                               std::string jobName, std::string documentName) {
    // printerId is copied here because sendDocument needs it again; jobName has no later use.
    const JobStart start = co_await createJob(printerId, std::move(jobName));
    if (const auto* outcome = std::get_if<PrintOutcome>(&start))
        co_return *outcome;
    co_return co_await sendDocument(std::move(printerId), std::get<CreatedJob>(start).id,
                                    std::move(pdf), std::move(documentName));
}

} // namespace telvora
