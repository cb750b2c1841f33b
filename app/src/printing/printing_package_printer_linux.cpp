#include "printing/printing_package_printer.h"

#include "common/blocking.h"
#include "printing/printing_error.h"

#include <cups/cups.h>

#include <algorithm>
#include <memory>
#include <span>

namespace telvora {

namespace {

// One fresh listing of the service's destinations, freed with it.
class Destinations {
public:
    Destinations() {
        count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_);
        if (count_ > 0)
            return;
        // With no destination the library leaves the status of its last request: "not found"
        // is an empty service, anything else (no connection above all) a failure.
        const ipp_status_t status = cupsLastError();
        if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE && status != IPP_STATUS_ERROR_NOT_FOUND) {
            cupsFreeDests(count_, dests_);
            throw PrintingServiceError(std::string("The printers could not be listed: ") +
                                       cupsLastErrorString());
        }
    }
    ~Destinations() { cupsFreeDests(count_, dests_); }
    Destinations(const Destinations&) = delete;
    Destinations& operator=(const Destinations&) = delete;

    std::span<cups_dest_t> all() const { return {dests_, static_cast<std::size_t>(count_)}; }

private:
    cups_dest_t* dests_ = nullptr;
    int count_ = 0;
};

// An instance of a queue is a destination of its own, addressed as "queue/instance".
std::string destinationId(const cups_dest_t& dest) {
    std::string id = dest.name;
    if (dest.instance)
        id += std::string("/") + dest.instance;
    return id;
}

PrinterInfo toPrinterInfo(const cups_dest_t& dest) {
    std::string id = destinationId(dest);
    const char* info = cupsGetOption("printer-info", dest.num_options, dest.options);
    std::string name = info && *info ? std::string(info) : id;
    return PrinterInfo{std::move(id), std::move(name), dest.is_default != 0};
}

std::vector<PrinterInfo> listDestinations() {
    Destinations destinations;
    std::vector<PrinterInfo> printers;
    for (const cups_dest_t& dest : destinations.all())
        printers.push_back(toPrinterInfo(dest));
    return printers;
}

bool succeeded(ipp_status_t status) {
    return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

// Sends the document of a created job; false when the service did not take all of it.
bool sendDocument(cups_dest_t* dest, cups_dinfo_t* info, int jobId, const QByteArray& pdf,
                  const std::string& jobName) {
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, jobId, jobName.c_str(),
                              CUPS_FORMAT_PDF, 0, nullptr, 1) != HTTP_STATUS_CONTINUE)
        return false;
    constexpr qsizetype chunk = 64 * 1024;
    bool written = true;
    for (qsizetype at = 0; written && at < pdf.size(); at += chunk) {
        const auto length = static_cast<std::size_t>(std::min(chunk, pdf.size() - at));
        written = cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData() + at, length) ==
                  HTTP_STATUS_CONTINUE;
    }
    // The answer is read even after a failed write, so the connection is left clean.
    const bool finished = succeeded(cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info));
    return written && finished;
}

PrintOutcome printOn(const std::string& printerId, const QByteArray& pdf,
                     const std::string& jobName) {
    Destinations destinations;
    const auto all = destinations.all();
    const auto found = std::find_if(all.begin(), all.end(), [&](const cups_dest_t& dest) {
        return destinationId(dest) == printerId;
    });
    if (found == all.end())
        return PrintOutcome::printerMissing;
    cups_dest_t* dest = &*found;

    std::unique_ptr<cups_dinfo_t, decltype(&cupsFreeDestInfo)> info(
        cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest), &cupsFreeDestInfo);
    if (!info)
        return PrintOutcome::failed;

    // No options: the printer prints with its own settings.
    int jobId = 0;
    if (!succeeded(cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info.get(), &jobId, jobName.c_str(),
                                     0, nullptr)) ||
        jobId <= 0)
        return PrintOutcome::failed;

    if (!sendDocument(dest, info.get(), jobId, pdf, jobName)) {
        // A job left half-sent could still come out of the printer after this print counted
        // as failed and the fax was printed again; it goes.
        cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, jobId);
        return PrintOutcome::failed;
    }
    return PrintOutcome::printed;
}

} // namespace

QCoro::Task<std::vector<PrinterInfo>> PrintingPackagePrinter::listPrinters() {
    return runBlocking([] { return listDestinations(); });
}

QCoro::Task<bool> PrintingPackagePrinter::isAvailable(std::string printerId) {
    const std::vector<PrinterInfo> printers = co_await listPrinters();
    co_return std::any_of(printers.begin(), printers.end(),
                          [&](const PrinterInfo& printer) { return printer.id == printerId; });
}

QCoro::Task<PrintOutcome> PrintingPackagePrinter::printPdf(std::string printerId, QByteArray pdf,
                                                           std::string jobName) {
    return runBlocking([printerId = std::move(printerId), pdf = std::move(pdf),
                        jobName = std::move(jobName)] { return printOn(printerId, pdf, jobName); });
}

} // namespace telvora
