#include "printing/printing_package_printer.h"

#include "common/blocking.h"
#include "printing/pdf_page_renderer.h"
#include "printing/spooler_win.h"

#include <optional>

namespace telvora {

namespace {

// The fax's pages from the PDF renderer, opened only once the printer was found.
class RenderedPages : public SpooledPages {
public:
    explicit RenderedPages(const QByteArray& pdf) : pdf_(pdf) {}

    int pageCount() override { return document().pageCount(); }
    PageImage render(int index, int dotsPerInch) override {
        return document().render(index, dotsPerInch);
    }

private:
    const PdfPageRenderer& document() {
        if (!document_)
            document_.emplace(pdf_);
        return *document_;
    }

    QByteArray pdf_;
    std::optional<PdfPageRenderer> document_;
};

} // namespace

QCoro::Task<std::vector<PrinterInfo>> PrintingPackagePrinter::listPrinters() {
    return runBlocking([] { return listSpoolerPrinters(); });
}

// A job through a printer's device context exists only while its pages are drawn, so nothing is
// created here: the number only ties the two steps together, and the whole job is made when the
// document comes. The spooler keeps no history to judge a claim by, so a claim left by an ended
// program stays interrupted (at most once), whatever its number.
QCoro::Task<JobStart> PrintingPackagePrinter::createJob(std::string printerId,
                                                        std::string jobName) {
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside an if condition.
    const bool available = co_await isAvailable(printerId);
    if (!available)
        co_return PrintOutcome::printerMissing;
    const int id = ++lastJobId_;
    jobNames_[id] = std::move(jobName);
    co_return CreatedJob{id};
}

// The spooler shows one name for a job, the document's: it is the job name the user knows, as
// the job's title is on Linux. The document name that a job history would look for has no
// place, since the spooler keeps none.
QCoro::Task<PrintOutcome> PrintingPackagePrinter::sendDocument(std::string printerId, int jobId,
                                                               QByteArray pdf,
                                                               std::string documentName) {
    (void)documentName;
    const auto job = jobNames_.find(jobId);
    if (job == jobNames_.end())
        co_return PrintOutcome::failed;
    std::string jobName = std::move(job->second);
    jobNames_.erase(job);
    auto printing = runBlocking(
        [printerId = std::move(printerId), pdf = std::move(pdf), jobName = std::move(jobName)] {
            RenderedPages pages(pdf);
            return printOnSpooler(printerId, jobName, pages);
        });
    co_return co_await std::move(printing);
}

// Nothing of a job reaches the spooler before its document, and a document that failed took
// its job with it: withdrawing only forgets the number, and no job is ever left waiting.
QCoro::Task<bool> PrintingPackagePrinter::cancelJob(std::string printerId, int jobId) {
    (void)printerId;
    jobNames_.erase(jobId);
    co_return true;
}

QCoro::Task<std::optional<std::vector<KeptJob>>>
PrintingPackagePrinter::keptJobs(std::string printerId) {
    return FaxPrinter::keptJobs(std::move(printerId));
}

} // namespace telvora
