#include "printing/printing_package_printer.h"

#include "common/blocking.h"
#include "printing/printing_error.h"
#include "printing/service_gate_linux.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace telvora {

namespace {

// Where the connections of one call go: the service under the library's own name for it (which
// it tells the service), reached through the call's gate.
struct ServiceRoute {
    std::string service;
    int port = 0;
    std::string gate;
    std::chrono::milliseconds limit{0};
};

// A connection of its own to the printing service for one call. The library connects through
// the call's gate, again too after a connection was shut, so the gate bounds the whole call;
// the library's own limit on each wait is only a second line.
class ServiceConnection {
public:
    explicit ServiceConnection(const ServiceRoute& route) {
        http_addrlist_t* gate = httpAddrGetList(route.gate.c_str(), AF_LOCAL, "0");
        http_ = gate ? httpConnect2(route.service.c_str(), route.port, gate, AF_LOCAL,
                                    cupsEncryption(), 1, int(route.limit.count()), nullptr)
                     : nullptr;
        httpAddrFreeList(gate);
        if (!http_)
            throw PrintingServiceUnreachable(
                std::string("The printing service could not be reached: ") + std::strerror(errno));
        httpSetTimeout(http_, std::chrono::duration<double>(route.limit).count(), nullptr, nullptr);
    }
    ~ServiceConnection() { httpClose(http_); }
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    http_t* get() const { return http_; }

private:
    http_t* http_;
};

// One fresh listing of the service's destinations, freed with it.
class Destinations {
public:
    explicit Destinations(http_t* http) {
        count_ = cupsGetDests2(http, &dests_);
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

std::vector<PrinterInfo> listDestinations(const ServiceRoute& route) {
    const ServiceConnection service(route);
    Destinations destinations(service.get());
    std::vector<PrinterInfo> printers;
    for (const cups_dest_t& dest : destinations.all())
        printers.push_back(toPrinterInfo(dest));
    return printers;
}

bool succeeded(ipp_status_t status) {
    return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// A queue's address as its requests name it, and the resource they are posted to; an instance
// is a queue with options of its own, so it shares its queue's address.
std::string queueUri(const cups_dest_t& dest) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", dest.name);
    return uri;
}

std::string queueResource(const cups_dest_t& dest) {
    return std::string("/printers/") + dest.name;
}

// Sends the document of a created job and reads the service's answer itself: the print counts
// only when an answer came and says the document was taken. The library's own finishing call
// reported success for an answer that never came (its last status was still that of an earlier
// request), and the fax was counted as printed with nothing printed.
PrintOutcome sendDocument(http_t* http, const cups_dest_t& dest, int jobId, const QByteArray& pdf,
                          const std::string& documentName) {
    const std::string uri = queueUri(dest);
    const std::string resource = queueResource(dest);
    const Ipp request(ippNewRequest(IPP_OP_SEND_DOCUMENT));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 uri.c_str());
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                 documentName.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 CUPS_FORMAT_PDF);
    ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
    const auto length = ippLength(request.get()) + static_cast<std::size_t>(pdf.size());
    if (cupsSendRequest(http, request.get(), resource.c_str(), length) != HTTP_STATUS_CONTINUE)
        return PrintOutcome::unconfirmed;
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype at = 0; at < pdf.size(); at += chunk) {
        const auto size = static_cast<std::size_t>(std::min(chunk, pdf.size() - at));
        if (cupsWriteRequestData(http, pdf.constData() + at, size) != HTTP_STATUS_CONTINUE)
            return PrintOutcome::unconfirmed;
    }
    const Ipp response(cupsGetResponse(http, resource.c_str()));
    if (!response || !succeeded(ippGetStatusCode(response.get())))
        return PrintOutcome::unconfirmed;
    return PrintOutcome::printed;
}

cups_dest_t* findDestination(const Destinations& destinations, const std::string& printerId) {
    const auto all = destinations.all();
    const auto found = std::find_if(all.begin(), all.end(), [&](const cups_dest_t& dest) {
        return destinationId(dest) == printerId;
    });
    return found == all.end() ? nullptr : &*found;
}

// A destination with its details, as the service's job calls need them, on a connection of
// the call's own.
class Destination {
public:
    Destination(const std::string& printerId, const ServiceRoute& route)
        : service_(route), destinations_(service_.get()),
          dest_(findDestination(destinations_, printerId)),
          info_(dest_ ? cupsCopyDestInfo(service_.get(), dest_) : nullptr, &cupsFreeDestInfo) {}

    bool listed() const { return dest_ != nullptr; }
    bool described() const { return info_ != nullptr; }
    http_t* http() const { return service_.get(); }
    cups_dest_t* dest() const { return dest_; }
    cups_dinfo_t* info() const { return info_.get(); }

private:
    ServiceConnection service_;
    Destinations destinations_;
    cups_dest_t* dest_;
    std::unique_ptr<cups_dinfo_t, decltype(&cupsFreeDestInfo)> info_;
};

JobStart createOn(const std::string& printerId, const std::string& jobName,
                  const ServiceRoute& route) {
    const Destination destination(printerId, route);
    if (!destination.listed())
        return PrintOutcome::printerMissing;
    if (!destination.described())
        return PrintOutcome::failed;
    // No options: the printer prints with its own settings.
    int jobId = 0;
    if (!succeeded(cupsCreateDestJob(destination.http(), destination.dest(), destination.info(),
                                     &jobId, jobName.c_str(), 0, nullptr)) ||
        jobId <= 0)
        return PrintOutcome::failed;
    return CreatedJob{jobId};
}

PrintOutcome sendTo(const std::string& printerId, int jobId, const QByteArray& pdf,
                    const std::string& documentName, const ServiceRoute& route) {
    const ServiceConnection service(route);
    const Destinations destinations(service.get());
    // The job stays without a document; it cannot print, and its judgement withdraws it.
    const cups_dest_t* dest = findDestination(destinations, printerId);
    if (!dest)
        return PrintOutcome::printerMissing;
    // An unconfirmed document is never withdrawn here: a job whose answer came late may be
    // printing already, and withdrawn it would print again. What became of it is for the job
    // itself to tell.
    return sendDocument(service.get(), *dest, jobId, pdf, documentName);
}

bool cancelOn(const std::string& printerId, int jobId, const ServiceRoute& route) {
    try {
        // No details of the printer are asked: a withdrawal needs only its address.
        const ServiceConnection service(route);
        const Destinations destinations(service.get());
        cups_dest_t* dest = findDestination(destinations, printerId);
        return dest && succeeded(cupsCancelDestJob(service.get(), dest, jobId));
    } catch (const PrintingServiceError&) {
        // A service that cannot be reached withdrew nothing.
        return false;
    }
}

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

// Every job of this user that the service keeps for the queue, finished ones included, in one
// request; none when the service or the queue cannot be asked.
std::optional<std::vector<KeptJob>> keptJobsOf(const std::string& printerId,
                                               const ServiceRoute& route) {
    const ServiceConnection service(route);
    Destinations destinations(service.get());
    const cups_dest_t* dest = findDestination(destinations, printerId);
    if (!dest)
        return std::nullopt;
    const std::string uri = queueUri(*dest);

    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const wanted[] = {"job-id",
                                         "job-name",
                                         "job-state",
                                         "job-state-reasons",
                                         "time-at-processing",
                                         "document-name-supplied"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    const Ipp response(cupsDoRequest(service.get(), request, "/"));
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
        const char* text = ippGetString(attr, 0, nullptr);
        if (name == "job-id" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job->id = ippGetInteger(attr, 0);
        } else if (name == "job-name" && text) {
            job->jobName = text;
        } else if (name == "job-state" && ippGetValueTag(attr) == IPP_TAG_ENUM) {
            job->state = keptState(ippGetInteger(attr, 0));
            job->held = ippGetInteger(attr, 0) == IPP_JSTATE_HELD;
        } else if (name == "job-state-reasons") {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                const char* reason = ippGetString(attr, i, nullptr);
                if (reason && std::string_view(reason) == "job-incoming")
                    job->incoming = true;
            }
        } else if (name == "time-at-processing" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job->processed = ippGetInteger(attr, 0) > 0;
        } else if (name == "document-name-supplied" && text) {
            job->documentName = text;
        }
    }
    if (job)
        jobs.push_back(*job);
    return jobs;
}

std::optional<std::vector<KeptJob>> askKeptJobs(const std::string& printerId,
                                                const ServiceRoute& route) {
    try {
        return keptJobsOf(printerId, route);
    } catch (const std::exception&) {
        // Above all a service that cannot be reached: it tells nothing.
        return std::nullopt;
    }
}

// Runs one call to the printing service on the thread pool, through a gate of its own that
// shuts when the call's one limit passes. A call that fails once its limit has passed failed for
// that reason.
template <typename Call>
auto throughGate(std::chrono::milliseconds limit, Call call)
    -> QCoro::Task<std::invoke_result_t<Call, const ServiceRoute&>> {
    ServiceGate gate(cupsServer(), ippPort(), limit);
    co_await gate.open();
    const ServiceRoute route{cupsServer(), ippPort(), gate.path(), limit};
    auto running = runBlocking([call = std::move(call), route] { return call(route); });
    std::exception_ptr failure;
    try {
        co_return co_await std::move(running);
    } catch (const PrintingServiceError&) {
        failure = std::current_exception();
    }
    if (gate.expired())
        throw PrintingServiceUnreachable(
            "The printing service did not answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
            " seconds");
    std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<std::vector<PrinterInfo>> PrintingPackagePrinter::listPrinters() {
    return throughGate(answerLimit_,
                       [](const ServiceRoute& route) { return listDestinations(route); });
}

QCoro::Task<JobStart> PrintingPackagePrinter::createJob(std::string printerId,
                                                        std::string jobName) {
    return throughGate(answerLimit_, [printerId = std::move(printerId),
                                      jobName = std::move(jobName)](const ServiceRoute& route) {
        return createOn(printerId, jobName, route);
    });
}

QCoro::Task<PrintOutcome> PrintingPackagePrinter::sendDocument(std::string printerId, int jobId,
                                                               QByteArray pdf,
                                                               std::string documentName) {
    return throughGate(answerLimit_,
                       [printerId = std::move(printerId), jobId, pdf = std::move(pdf),
                        documentName = std::move(documentName)](const ServiceRoute& route) {
                           return sendTo(printerId, jobId, pdf, documentName, route);
                       });
}

QCoro::Task<bool> PrintingPackagePrinter::cancelJob(std::string printerId, int jobId) {
    try {
        auto cancelling = throughGate(
            answerLimit_, [printerId = std::move(printerId), jobId](const ServiceRoute& route) {
                return cancelOn(printerId, jobId, route);
            });
        co_return co_await std::move(cancelling);
    } catch (const PrintingServiceError&) {
        // A service that cannot be reached withdrew nothing.
    }
    co_return false;
}

QCoro::Task<std::optional<std::vector<KeptJob>>>
PrintingPackagePrinter::keptJobs(std::string printerId) {
    try {
        auto asking = throughGate(answerLimit_,
                                  [printerId = std::move(printerId)](const ServiceRoute& route) {
                                      return askKeptJobs(printerId, route);
                                  });
        co_return co_await std::move(asking);
    } catch (const PrintingServiceError&) {
        // Above all a service that cannot be reached: it tells nothing.
    }
    co_return std::nullopt;
}

} // namespace telvora
