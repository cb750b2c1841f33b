#include "printing/printing_package_printer.h"

#include <algorithm>

namespace telvora {

PrintingPackagePrinter::PrintingPackagePrinter(std::chrono::milliseconds answerLimit)
    : answerLimit_(answerLimit) {}

QCoro::Task<bool> PrintingPackagePrinter::isAvailable(std::string printerId) {
    const std::vector<PrinterInfo> printers = co_await listPrinters();
    co_return std::any_of(printers.begin(), printers.end(),
                          [&](const PrinterInfo& printer) { return printer.id == printerId; });
}

} // namespace telvora
