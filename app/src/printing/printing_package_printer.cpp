/*
 * Answers whether a printer is listed by asking for a fresh list, and tests a document by opening
 * it with the page renderer on a pool thread.
 */
#include "printing/printing_package_printer.h"

#include "common/blocking.h"
#include "printing/pdf_page_renderer.h"
#include "printing/printing_error.h"

#include <algorithm>

namespace telvora {

PrintingPackagePrinter::PrintingPackagePrinter(std::chrono::milliseconds answerLimit)
    : answerLimit_(answerLimit) {}

QCoro::Task<bool> PrintingPackagePrinter::isAvailable(std::string printerId) {
    const std::vector<PrinterInfo> printers = co_await listPrinters();
    co_return std::any_of(printers.begin(), printers.end(),
                          [&](const PrinterInfo& printer) { return printer.id == printerId; });
}

QCoro::Task<void> PrintingPackagePrinter::checkDocument(QByteArray pdf) {
    auto reading = runBlocking([pdf = std::move(pdf)] {
        try {
            // Opening and counting is the whole test; no page is drawn.
            if (PdfPageRenderer(pdf).pageCount() <= 0)
                throw PrintNotStarted("The fax's document has no pages");
        } catch (const PrintingServiceError& e) {
            // Rethrown as another type, so that an unreadable document is not taken for a failing
            // printing service.
            throw PrintNotStarted(e.what());
        }
    });
    co_await std::move(reading);
}

} // namespace telvora
