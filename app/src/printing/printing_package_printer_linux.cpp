#include "printing/printing_package_printer.h"

#include "common/blocking.h"
#include "printing/printing_error.h"

#include <cups/cups.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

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
            throw PrintingServiceUnreachable(std::string("The printers could not be listed: ") +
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
                  const std::string& documentName) {
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, jobId, documentName.c_str(),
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

cups_dest_t* findDestination(const Destinations& destinations, const std::string& printerId) {
    const auto all = destinations.all();
    const auto found = std::find_if(all.begin(), all.end(), [&](const cups_dest_t& dest) {
        return destinationId(dest) == printerId;
    });
    return found == all.end() ? nullptr : &*found;
}

PrintOutcome printOn(const std::string& printerId, const QByteArray& pdf,
                     const std::string& jobName, const std::string& documentName) {
    Destinations destinations;
    cups_dest_t* dest = findDestination(destinations, printerId);
    if (!dest)
        return PrintOutcome::printerMissing;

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

    if (!sendDocument(dest, info.get(), jobId, pdf, documentName)) {
        // A job left half-sent could still come out of the printer after this print counted
        // as failed and the fax was printed again; it goes. One that cannot be withdrawn (it
        // may have printed already) is left for the caller to look up.
        if (!succeeded(cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, jobId)))
            return PrintOutcome::unconfirmed;
        return PrintOutcome::failed;
    }
    return PrintOutcome::printed;
}

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

KeptJob::State keptState(int ippState) {
    switch (ippState) {
    case IPP_JSTATE_COMPLETED:
        return KeptJob::State::completed;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        return KeptJob::State::withdrawn;
    default:
        return KeptJob::State::waiting;
    }
}

// Every job of this user that the service keeps for the queue, finished ones included; none when
// the service or the queue cannot be asked.
std::optional<std::vector<KeptJob>> keptJobs(const std::string& printerId) {
    Destinations destinations;
    const cups_dest_t* dest = findDestination(destinations, printerId);
    if (!dest)
        return std::nullopt;
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", dest->name);

    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const wanted[] = {"job-id", "job-state", "job-state-reasons",
                                         "document-name-supplied", "time-at-completed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    const Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response || !succeeded(cupsLastError()))
        return std::nullopt;

    // The answer lists each job as a group of job attributes; a separator ends each group.
    std::vector<KeptJob> jobs;
    std::optional<KeptJob> job;
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
         attr = ippNextAttribute(response.get())) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            if (job)
                jobs.push_back(*job);
            job.reset();
            continue;
        }
        if (!job)
            job.emplace();
        const std::string_view name = ippGetName(attr) ? ippGetName(attr) : "";
        if (name == "job-state" && ippGetValueTag(attr) == IPP_TAG_ENUM) {
            job->state = keptState(ippGetInteger(attr, 0));
        } else if (name == "job-state-reasons") {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                const char* reason = ippGetString(attr, i, nullptr);
                if (reason && std::string_view(reason) == "job-incoming")
                    job->incomplete = true;
            }
        } else if (name == "document-name-supplied" && ippGetString(attr, 0, nullptr)) {
            job->documentName = ippGetString(attr, 0, nullptr);
        } else if (name == "time-at-completed" && ippGetValueTag(attr) == IPP_TAG_INTEGER &&
                   ippGetInteger(attr, 0) > 0) {
            job->completedAt = Timestamp(std::chrono::seconds(ippGetInteger(attr, 0)));
        }
    }
    if (job)
        jobs.push_back(*job);
    return jobs;
}

JobHistoryAnswer findIn(const std::string& printerId, const std::string& documentName,
                        Timestamp since) {
    try {
        const std::optional<std::vector<KeptJob>> jobs = keptJobs(printerId);
        return jobs ? judgeJobHistory(*jobs, documentName, since) : JobHistoryAnswer::unsure;
    } catch (const std::exception&) {
        // Above all a service that cannot be reached: it proves nothing.
        return JobHistoryAnswer::unsure;
    }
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
                                                           std::string jobName,
                                                           std::string documentName) {
    return runBlocking([printerId = std::move(printerId), pdf = std::move(pdf),
                        jobName = std::move(jobName), documentName = std::move(documentName)] {
        return printOn(printerId, pdf, jobName, documentName);
    });
}

QCoro::Task<JobHistoryAnswer>
PrintingPackagePrinter::findJob(std::string printerId, std::string documentName, Timestamp since) {
    return runBlocking([printerId = std::move(printerId), documentName = std::move(documentName),
                        since] { return findIn(printerId, documentName, since); });
}

} // namespace telvora
