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

// The spooler shows one name for a job, the document's: it is the job name the user knows, as
// the job's title is on Linux. The document name that the job history would look for has no
// place, since that history is never asked.
QCoro::Task<PrintOutcome> PrintingPackagePrinter::printPdf(std::string printerId, QByteArray pdf,
                                                           std::string jobName,
                                                           std::string documentName) {
    (void)documentName;
    return runBlocking(
        [printerId = std::move(printerId), pdf = std::move(pdf), jobName = std::move(jobName)] {
            RenderedPages pages(pdf);
            return printOnSpooler(printerId, jobName, pages);
        });
}

QCoro::Task<JobHistoryAnswer>
PrintingPackagePrinter::findJob(std::string printerId, std::string documentName, Timestamp since) {
    return FaxPrinter::findJob(std::move(printerId), std::move(documentName), since);
}

} // namespace telvora
